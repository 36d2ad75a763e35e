// A WAV as ffmpeg streams it into a pipe, cut into pieces anywhere: the samples, and only they,
// come out.
#include "wav_stream.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using namespace tessalind;

std::string le32(uint32_t n) {
  return {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
          static_cast<char>(n >> 24)};
}

std::string chunk(const std::string& id, const std::string& body) {
  return id + le32(static_cast<uint32_t>(body.size())) + body + std::string(body.size() % 2, '\0');
}

// What the reader hands on of the stream given in pieces of `piece` bytes; "broken" when it
// refuses the stream.
std::string samples_of(const std::string& stream, size_t piece) {
  WavStreamReader reader;
  std::string samples;
  for (size_t at = 0; at < stream.size(); at += piece) {
    if (!reader.add(std::string_view(stream).substr(at, piece),
                    [&](std::string_view bytes) { samples.append(bytes); }))
      return "broken";
  }
  return samples;
}

TEST(WavStream, TheSamplesComeOutWhereverThePiecesEnd) {
  const std::string fmt = chunk("fmt ", std::string(16, '\x01'));
  const std::string samples = "0123456789abcdefghij";
  // ffmpeg's stream: sizes it could not set, its own INFO list (of odd length) before the data.
  const std::string stream = "RIFF" + le32(0xFFFFFFFF) + "WAVE" + fmt +
                             chunk("LIST", std::string("INFOISFT\x05\0\0\0Lavf\0", 17)) + "data" +
                             le32(0xFFFFFFFF) + samples;
  struct Case {
    const char* name;
    std::string stream;
    std::string samples;
  };
  const Case cases[] = {
      {"ffmpeg's stream", stream, samples},
      {"RF64", "RF64" + stream.substr(4), samples},
      {"no samples yet", stream.substr(0, stream.size() - samples.size()), ""},
      {"not a WAV", "OggS" + stream.substr(4), "broken"},
      {"a chunk of no size before the samples",
       "RIFF" + le32(0) + "WAVE" + "JUNK" + le32(0xFFFFFFFF) + "data" + le32(4) + "abcd", "broken"},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t{1}, size_t{3}, size_t{7}, size_t{1} << 20})
      EXPECT_EQ(samples_of(c.stream, piece), c.samples) << c.name << ", pieces of " << piece;
  }
}

}  // namespace
