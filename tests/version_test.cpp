/*
 * Checks that GetVersion overwrites a 0xAB-filled _Version so it matches, byte for byte, a zeroed
 * struct holding only the three expected version texts.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "vorq_md_api.h"

TEST(Version, ReportsLibraryAndLayoutVersionsWithEveryOtherByteZero) {
  VorqMd* md = VorqMd::CreatInstance();
  _Version v;
  std::memset(&v, 0xAB, sizeof(v));
  md->GetVersion(&v);
  _Version expected;
  std::memset(&expected, 0, sizeof(expected));
  std::memcpy(expected.m_projectVer, "2.2.8", 5);
  std::memcpy(expected.m_sseStructVer, "1.4", 3);
  std::memcpy(expected.m_szeStructVer, "1.4", 3);
  EXPECT_EQ(0, std::memcmp(&v, &expected, sizeof(v)));
  delete md;
}
