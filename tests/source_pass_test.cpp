// The one pass over a source: samples turned into the PCM a written file is compared in, each
// width and kind and byte order, and the pass that hashes them and the whole file at once.
#include "source_pass.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sha256.h"
#include "test_support.h"

namespace {

using namespace tessalind;
using namespace std::string_literals;

std::string sha256_hex(const std::string& bytes) {
  Sha256 hash;
  hash.add(bytes);
  std::string hex, error;
  EXPECT_TRUE(hash.finish(&hex, &error)) << error;
  return hex;
}

// Each turn of a sample into another PCM, as FFmpeg makes it and ALAC keeps it: widened by zeros
// at the bottom, cut to the top bits, unsigned ones centred first, right-justified ones moved up.
TEST(ConvertSamples, EachSampleAsTheComparedPcmHoldsIt) {
  struct Case {
    const char* what;
    const char* from;
    int right_justified;
    const char* to;
    std::string in, out;
  };
  const Case cases[] = {
      {"8-bit unsigned: 0x80 is silence", "pcm_u8", 0, "pcm_s16le", "\x80\xFF\x00"s,
       "\x00\x00\x00\x7F\x00\x80"s},
      {"8-bit signed, as AIFF holds it", "pcm_s8", 0, "pcm_s16le", "\x01\xFF"s,
       "\x00\x01\x00\xFF"s},
      {"16 bits widened to 24", "pcm_s16le", 0, "pcm_s24le", "\x02\x01"s, "\x00\x02\x01"s},
      {"big-endian 24 bits", "pcm_s24be", 0, "pcm_s24le", "\x01\x02\x03\x80\x00\x00"s,
       "\x03\x02\x01\x00\x00\x80"s},
      {"32 bits cut to their top 24", "pcm_s32le", 0, "pcm_s24le",
       "\x78\x56\x34\x12\xFF\x00\x00\x80"s, "\x56\x34\x12\x00\x00\x80"s},
      {"64 bits cut to their top 24", "pcm_s64le", 0, "pcm_s24le",
       "\x00\x00\x00\x00\x00\x56\x34\x12"s, "\x56\x34\x12"s},
      {"right-justified 24 of 32, zero-topped and sign-topped", "pcm_s32le", 24, "pcm_s32le",
       "\xFF\xFF\xFF\x00\x00\x00\x80\x00\x00\x00\x80\xFF\x01\x00\x00\x00"s,
       "\x00\xFF\xFF\xFF\x00\x00\x00\x80\x00\x00\x00\x80\x00\x01\x00\x00"s},
      {"right-justified 20 of 32", "pcm_s32le", 20, "pcm_s32le", "\xFF\xFF\x0F\x00"s,
       "\x00\xF0\xFF\xFF"s},
      {"a last part of a sample is none", "pcm_s16le", 0, "pcm_s16le", "\x01\x02\x03"s,
       "\x01\x02"s},
  };
  for (const Case& c : cases) {
    PcmSamples from;
    from.codec = pcm_codec(c.from);
    from.channels = 1;
    from.right_justified_bits = c.right_justified;
    std::string out = "kept";
    convert_samples(c.in, from, *pcm_codec(c.to), out);
    EXPECT_EQ(out, "kept" + c.out) << c.what;
  }
}

// A WAV-like file of 24-bit stereo frames past a block of the pass, a header before and bytes
// after: the whole file's hash is every byte's, the samples' those of exactly their frames.
TEST(SourcePass, OnePassHashesTheFileAndItsSamples) {
  ScratchDir dir;
  const std::string head(44, 'h');
  std::string samples;
  for (int i = 0; samples.size() < (3u << 20) / 2 * 2 + 6; ++i)
    samples += static_cast<char>(i * 7 % 251);
  samples.resize(samples.size() / 6 * 6);
  const std::string file = head + samples + "tail";
  write_bytes(dir / "a.wav", file);
  PcmSamples pcm{head.size(), samples.size() / 6, 2, pcm_codec("pcm_s24le")};
  std::string as_32;
  convert_samples(samples, pcm, *pcm_codec("pcm_s32le"), as_32);
  struct Case {
    bool whole_file;
    const char* compared;
    std::string file_hash, sample_hash;
  };
  const Case cases[] = {
      {true, "pcm_s24le", sha256_hex(file), sha256_hex(samples)},
      {false, "pcm_s32le", "", sha256_hex(as_32)},
  };
  for (const Case& c : cases) {
    SourcePass pass;
    std::string error;
    const PassRequest request{c.whole_file, &pcm, pcm_codec(c.compared), {}};
    ASSERT_TRUE(read_source_pass((dir / "a.wav").string(), request, &pass, &error)) << error;
    EXPECT_EQ(pass.file_sha256, c.file_hash) << c.compared;
    EXPECT_EQ(pass.sample_sha256, c.sample_hash) << c.compared;
    EXPECT_EQ(pass.frames, pcm.frames);
  }
  // A file now shorter than its samples changed since its facts were read.
  write_bytes(dir / "a.wav", file.substr(0, file.size() / 2));
  SourcePass pass;
  std::string error;
  EXPECT_FALSE(read_source_pass((dir / "a.wav").string(), {false, &pcm, pcm_codec("pcm_s24le"), {}},
                                &pass, &error));
  EXPECT_EQ(error, "the file ends before its samples do");
}

}  // namespace
