// What a job will cost, read from its source's header: the samples each format counts, and a
// file that counts none by its size.
#include "job_cost.h"

#include <string>

#include <gtest/gtest.h>

#include "source_fixture.h"
#include "test_support.h"

namespace {

using namespace tessalind;

TEST(JobCost, EachFormatCountsItsSamplesFromItsHeader) {
  ScratchDir dir;
  // 0.5 s at 44.1 kHz in 2 channels: 22050 frames, 44100 samples.
  make_audio(dir / "a.wav", 44100, "pcm_s16le", 2, 0.5);
  make_audio(dir / "a.m4a", 44100, "alac", 2, 0.5);
  make_audio(dir / "a.flac", 44100, "flac", 2, 0.5);
  make_audio(dir / "a.aiff", 44100, "pcm_s24be", 2, 0.5, {"-f", "aiff"});
  make_audio(dir / "a.aifc", 44100, "pcm_s16le", 2, 0.5, {"-f", "aiff"});
  write_flac_32(dir / "b.flac", 44100, 3, 1000);
  write_bytes(dir / "garbage.flac", std::string(1000, 'x'));
  write_bytes(dir / "garbage.aif", std::string(2000, 'x'));
  struct Case {
    std::string name;
    uint64_t samples;
  };
  const Case cases[] = {{"a.wav", 44100},      {"a.m4a", 44100},     {"a.flac", 44100},
                        {"a.aiff", 44100},     {"a.aifc", 44100},    {"b.flac", 3000},
                        {"garbage.flac", 500}, {"garbage.aif", 1000}};
  for (const Case& c : cases)
    EXPECT_EQ(expected_samples((dir / c.name).string()), c.samples) << c.name;
}

}  // namespace
