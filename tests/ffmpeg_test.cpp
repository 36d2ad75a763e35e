// The argument vectors ffmpeg and ffprobe are given, written out in full.
#include "ffmpeg.h"

#include <gtest/gtest.h>

namespace {

using namespace tessalind;
using Args = std::vector<std::string>;

TEST(FfmpegPathArg, GuardsOnlyTextsFfmpegWouldMisread) {
  const std::pair<std::string, std::string> cases[] = {
      {"song.wav", "song.wav"},
      {"/music/-x.wav", "/music/-x.wav"},
      {"/music/pipe:1.wav", "/music/pipe:1.wav"},
      {"dir/pipe:1.wav", "dir/pipe:1.wav"},
      {"-x.wav", "./-x.wav"},
      {"pipe:1.wav", "./pipe:1.wav"},
      {"concat:a.wav|b.wav", "./concat:a.wav|b.wav"},
      {"http:x.wav", "./http:x.wav"},
      {"a+b.c-d:x.wav", "./a+b.c-d:x.wav"},
      {"subfile,,0,10,:x.wav", "./subfile,,0,10,:x.wav"},
      {"ä:x.wav", "ä:x.wav"},
  };
  for (const auto& [path, argument] : cases) EXPECT_EQ(ffmpeg_path_arg(path), argument) << path;
}

TEST(ProbeArguments, AskForTheFormatAndStreamsAsJson) {
  EXPECT_EQ(probe_arguments("pipe:1.wav"), (Args{"ffprobe", "-v", "quiet", "-print_format", "json",
                                                 "-show_format", "-show_streams", "./pipe:1.wav"}));
}

struct VectorCase {
  const char* what;
  Args made;
  Args expected;
};

TEST(ConversionArguments, EveryVectorInFull) {
  const std::map<std::string, std::string> tags = {
      {"album_artist", "B"},     {"albumartist", "A"}, {"disc", "1/2"}, {"title", ""},
      {"comment", "not passed"}, {"artist", "x=y"},    {"track", "7"}};
  const VectorCase cases[] = {
      {"ALAC with the picture stream and every known tag",
       alac_arguments("-in.wav", "-in.m4a", "48000", tags, PictureStream::Copy),
       {"ffmpeg",
        "-i",
        "./-in.wav",
        "-c:a",
        "alac",
        "-compression_level",
        "12",
        "-ar",
        "48000",
        "-c:v",
        "copy",
        "-movflags",
        "+faststart",
        "-map_metadata",
        "0",
        "-metadata",
        "title=",
        "-metadata",
        "artist=x=y",
        "-metadata",
        "album_artist=A",
        "-metadata",
        "album_artist=B",
        "-metadata",
        "track=7",
        "-metadata",
        "disc=1/2",
        "./-in.m4a",
        "-y"}},
      {"ALAC without the picture stream, rate or tags",
       alac_arguments("/a/in.wav", "/a/in_2.m4a", std::nullopt, {}, PictureStream::Leave),
       {"ffmpeg", "-i", "/a/in.wav", "-c:a", "alac", "-compression_level", "12", "-vn", "-movflags",
        "+faststart", "-map_metadata", "0", "/a/in_2.m4a", "-y"}},
      {"WAV with tags: no disc",
       wav_arguments("in.m4a", "in.wav", "pcm_s24le", "96000", tags),
       {"ffmpeg",
        "-i",
        "in.m4a",
        "-map",
        "0:a",
        "-c:a",
        "pcm_s24le",
        "-ar",
        "96000",
        "-map_metadata",
        "0",
        "-metadata",
        "title=",
        "-metadata",
        "artist=x=y",
        "-metadata",
        "album_artist=A",
        "-metadata",
        "album_artist=B",
        "-metadata",
        "track=7",
        "in.wav",
        "-y"}},
      {"WAV with no tags still maps the container's",
       wav_arguments("in.m4a", "in.wav", "pcm_s16le", std::nullopt, {}),
       {"ffmpeg", "-i", "in.m4a", "-map", "0:a", "-c:a", "pcm_s16le", "-map_metadata", "0",
        "in.wav", "-y"}},
      {"WAV audio only",
       basic_wav_arguments("pipe:in.m4a", "pipe:in.wav", "pcm_s32le", "0"),
       {"ffmpeg", "-i", "./pipe:in.m4a", "-c:a", "pcm_s32le", "-ar", "0", "./pipe:in.wav", "-y"}},
  };
  for (const VectorCase& c : cases) EXPECT_EQ(c.made, c.expected) << c.what;
}

}  // namespace
