// The SSE loss tables, read by the SSE engines' book-update rules and written by the SSE input
// stages. They live in an object of their own, so that an engine can be linked and tested
// alone, with tables of the test's own.
#include "tts/tts_tables.h"

uint8_t channelLosSse[kTtsChannels];
uint8_t channelLosSseBond[kTtsChannels];
