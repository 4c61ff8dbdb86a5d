// The SSE loss tables, read by the SSE engines' book-update rules and written by the SSE input
// stages. They live in an object of their own, so that an engine can be linked and tested
// alone, with tables of the test's own.
#include "tts/tts_tables.h"

std::map<uint16_t, uint8_t> channelLosSse;
std::map<uint16_t, uint8_t> channelLosSseBond;
