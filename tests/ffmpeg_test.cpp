// The argument vectors ffmpeg and ffprobe are given, written out in full.
#include "ffmpeg.h"

#include <gtest/gtest.h>

#include "paths.h"

#ifdef _WIN32
#include "paths-win32.h"
#endif

namespace {

using namespace tessalind;
using Args = std::vector<std::string>;

// The vector as this system gives it: on Windows every path (written here as Linux gets it)
// reaches ffmpeg whole, in its "\\?\" form.
Args on_this_system(Args argv) {
#ifdef _WIN32
  // On Windows each element is looked at, since an expected vector does not say which of them are
  // paths. Program names, options and filter texts must come through untouched, so only elements
  // that pass the extension check below are rewritten.
  for (std::string& argument : argv) {
    // The extension alone marks a path: "in.wav" and "./-in.m4a" go on, while "alac", "0:a:0" and
    // the output "pipe:1" are left as written. A new case whose path ends in another extension has
    // to be added here, or its expectation keeps the Linux form on Windows.
    if (!has_extension(argument, ".wav") && !has_extension(argument, ".m4a") &&
        !has_extension(argument, ".flac") && !has_extension(argument, ".aiff"))
      continue;
    // The "./" guard belongs to the Linux form alone. It is taken off first, so "./-in.wav" is
    // expected as the verbatim path of "-in.wav", the name the call under test was given. With 0
    // as its position, rfind looks at the start of the text only.
    if (argument.rfind("./", 0) == 0) argument.erase(0, 2);
    // The expectation comes from verbatim_path itself, so vectors compared through this function
    // show that a path was made verbatim, not what that form looks like. The literal texts are
    // pinned in OnWindowsEveryPathIsWholeAndVerbatim.
    argument = verbatim_path(argument);
  }
#endif
  // Elsewhere than on Windows the vector comes back exactly as written.
  return argv;
}

// Two beginnings need the "./" guard: a dash, which would read as an option, and text before a
// colon that could be a protocol's name, with or without options as in "subfile,,0,10,:". A slash
// before the colon, as in "dir/pipe:1.wav", rules a protocol out, and so does a character such as
// "ä". Guarding more than these would change arguments that are already read correctly.
TEST(FfmpegPathArg, GuardsOnlyTextsFfmpegWouldMisread) {
  // Each pair is the path as given and the argument expected on Linux.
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
  // on_this_system takes a whole vector, so the one argument is wrapped in a vector and read back
  // at index 0. Every text in the table ends in ".wav", so on Windows none escapes the rewriting.
  for (const auto& [path, argument] : cases)
    EXPECT_EQ(ffmpeg_path_arg(path), on_this_system({argument})[0]) << path;
}

#ifdef _WIN32
// Named from its root, "aux.wav" is the file and not the serial port, "CON.wav" not the console.
TEST(FfmpegPathArg, OnWindowsEveryPathIsWholeAndVerbatim) {
  // Here the results are literals, not made by verbatim_path. They pin that forward slashes become
  // backslashes, that a "." component goes, that a share moves under "UNC", and that a path
  // already verbatim is unchanged, its folder "album." keeping the trailing dot.
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\Music\\aux.wav", "\\\\?\\C:\\Music\\aux.wav"},
      {"C:/Music/./CON.wav", "\\\\?\\C:\\Music\\CON.wav"},
      {"\\\\server\\share\\nul.m4a", "\\\\?\\UNC\\server\\share\\nul.m4a"},
      {"\\\\?\\C:\\album.\\LPT1.wav", "\\\\?\\C:\\album.\\LPT1.wav"},
  };
  for (const auto& [path, argument] : cases) EXPECT_EQ(ffmpeg_path_arg(path), argument) << path;
  // A relative name has no fixed literal to compare with, as its whole path depends on the working
  // directory. The dash needs no "./" here, because the argument begins with the verbatim prefix
  // instead.
  EXPECT_EQ(ffmpeg_path_arg("-x.wav"), verbatim_path("-x.wav"));
  // Only the beginning is checked: rfind from position 0 gives 0 when the text starts with the
  // prefix and npos otherwise. A bare device name must get the prefix like any other relative
  // path.
  EXPECT_EQ(ffmpeg_path_arg("com1.wav").rfind("\\\\?\\", 0), 0u);
}
#endif

// The path "pipe:1.wav" is chosen because it needs the guard: the expected "./pipe:1.wav" shows
// that the probe's path is treated as ffmpeg_path_arg treats one. Plain "pipe:1.wav" would be
// taken for the pipe protocol.
TEST(ProbeArguments, AskForTheFormatAndStreamsAsJson) {
  EXPECT_EQ(probe_arguments("pipe:1.wav"),
            on_this_system({"ffprobe", "-v", "quiet", "-print_format", "json", "-show_format",
                            "-show_streams", "./pipe:1.wav"}));
}

// One call and the vector it must give. The calls run while the table is being built, so all of
// them have returned before the first comparison.
struct VectorCase {
  const char* what;
  Args made;
  // Written in the Linux form; on_this_system converts it only when it is compared.
  Args expected;
};

// The pairs go in the conversion tables' order: title, artist, album, album artist (both of its
// names), date, genre, track, and disc for ALAC alone.
TEST(ConversionArguments, EveryVectorInFull) {
  // A std::map walks its keys alphabetically, album first, yet title is expected first, so the
  // order cannot come from the map. The values cover the edges: an empty title is still passed as
  // "title=", "x=y" keeps its own equals sign, "comment" is dropped, and date and genre, being
  // absent, give no pair.
  const std::map<std::string, std::string> tags = {
      {"album_artist", "B"},     {"albumartist", "A"}, {"disc", "1/2"}, {"title", ""},
      {"comment", "not passed"}, {"artist", "x=y"},    {"track", "7"},  {"album", "C"}};
  // The braced last argument shows in the vector field by field: a decoder, put before "-i" so
  // that it applies to the input; a filter that runs ahead of the others; a sample count, so 9
  // gives "atrim=end_sample=9"; a flag that adds "-err_detect crccheck+explode"; and a flag that,
  // when true, leaves out "-xerror". Filters keep one order: sample filter, trim, channelmap, then
  // the timestamps. Empty fields add nothing, and "-rf64 auto" appears only with MayPass4GiB.
  const VectorCase cases[] = {
      {"ALAC with the picture stream and every known tag",
       alac_arguments("-in.wav", "-in.m4a", "48000", std::nullopt, tags, PictureStream::Copy, {}),
       {"ffmpeg",
        "-xerror",
        "-reinit_filter",
        "0",
        "-i",
        "./-in.wav",
        "-c:a",
        "alac",
        "-compression_level",
        "12",
        "-ar",
        "48000",
        "-af",
        "asettb=1/sr,asetpts=N",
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
        "album=C",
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
       alac_arguments("/a/in.wav", "/a/in_2.m4a", std::nullopt, std::nullopt, {},
                      PictureStream::Leave, {}),
       {"ffmpeg", "-xerror", "-reinit_filter", "0", "-i", "/a/in.wav", "-c:a", "alac",
        "-compression_level", "12", "-af", "asettb=1/sr,asetpts=N", "-vn", "-movflags",
        "+faststart", "-map_metadata", "0", "/a/in_2.m4a", "-y"}},
      {"ALAC with the channels relabelled",
       alac_arguments("in.wav", "in.m4a", "44100", "5.1", {}, PictureStream::Copy, {}),
       {"ffmpeg",
        "-xerror",
        "-reinit_filter",
        "0",
        "-i",
        "in.wav",
        "-c:a",
        "alac",
        "-compression_level",
        "12",
        "-ar",
        "44100",
        "-af",
        "channelmap=channel_layout=5.1,asettb=1/sr,asetpts=N",
        "-c:v",
        "copy",
        "-movflags",
        "+faststart",
        "-map_metadata",
        "0",
        "in.m4a",
        "-y"}},
      {"ALAC from a WAV read with the decoder its header names",
       alac_arguments("in.wav", "in.m4a", std::nullopt, std::nullopt, {}, PictureStream::Leave,
                      {"pcm_s32le", "", std::nullopt, false, true}),
       {"ffmpeg",
        "-c:a",
        "pcm_s32le",
        "-reinit_filter",
        "0",
        "-i",
        "in.wav",
        "-c:a",
        "alac",
        "-compression_level",
        "12",
        "-af",
        "asettb=1/sr,asetpts=N",
        "-vn",
        "-movflags",
        "+faststart",
        "-map_metadata",
        "0",
        "in.m4a",
        "-y"}},
      {"ALAC from right-justified samples, relabelled: the samples moved first",
       alac_arguments("in.wav", "in.m4a", std::nullopt, "5.1", {}, PictureStream::Leave,
                      {"pcm_s32le", "aeval=x", std::nullopt, false, true}),
       {"ffmpeg",
        "-c:a",
        "pcm_s32le",
        "-reinit_filter",
        "0",
        "-i",
        "in.wav",
        "-c:a",
        "alac",
        "-compression_level",
        "12",
        "-af",
        "aeval=x,channelmap=channel_layout=5.1,asettb=1/sr,asetpts=N",
        "-vn",
        "-movflags",
        "+faststart",
        "-map_metadata",
        "0",
        "in.m4a",
        "-y"}},
      {"ALAC from a FLAC, every frame's CRC checked",
       alac_arguments("in.flac", "in.m4a", std::nullopt, std::nullopt, {}, PictureStream::Leave,
                      {"", "", std::nullopt, true, false}),
       {"ffmpeg",
        "-xerror",
        "-err_detect",
        "crccheck+explode",
        "-reinit_filter",
        "0",
        "-i",
        "in.flac",
        "-c:a",
        "alac",
        "-compression_level",
        "12",
        "-af",
        "asettb=1/sr,asetpts=N",
        "-vn",
        "-movflags",
        "+faststart",
        "-map_metadata",
        "0",
        "in.m4a",
        "-y"}},
      {"ALAC from an AIFF cut to its COMM's frames, right-justified and relabelled",
       alac_arguments("in.aiff", "in.m4a", std::nullopt, "5.1", {}, PictureStream::Leave,
                      {"", "aeval=x", 9, false, true}),
       {"ffmpeg", "-reinit_filter", "0", "-i", "in.aiff", "-c:a", "alac", "-compression_level",
        "12", "-af",
        "aeval=x,atrim=end_sample=9,channelmap=channel_layout=5.1,asettb=1/sr,asetpts=N", "-vn",
        "-movflags", "+faststart", "-map_metadata", "0", "in.m4a", "-y"}},
      {"WAV with tags: no disc",
       wav_arguments("in.m4a", "in.wav", "pcm_s24le", "96000", tags, WavSize::Riff),
       {"ffmpeg",
        "-xerror",
        "-reinit_filter",
        "0",
        "-i",
        "in.m4a",
        "-map",
        "0:a:0",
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
        "album=C",
        "-metadata",
        "album_artist=A",
        "-metadata",
        "album_artist=B",
        "-metadata",
        "track=7",
        "in.wav",
        "-y"}},
      {"WAV with no tags still maps the container's",
       wav_arguments("in.m4a", "in.wav", "pcm_s16le", std::nullopt, {}, WavSize::Riff),
       {"ffmpeg", "-xerror", "-reinit_filter", "0", "-i", "in.m4a", "-map", "0:a:0", "-c:a",
        "pcm_s16le", "-map_metadata", "0", "in.wav", "-y"}},
      {"WAV past 4 GiB",
       wav_arguments("in.m4a", "in.wav", "pcm_s24le", std::nullopt, {}, WavSize::MayPass4GiB),
       {"ffmpeg", "-xerror", "-reinit_filter", "0", "-i", "in.m4a", "-map", "0:a:0", "-c:a",
        "pcm_s24le", "-map_metadata", "0", "-rf64", "auto", "in.wav", "-y"}},
      {"WAV audio only",
       basic_wav_arguments("pipe:in.m4a", "pipe:in.wav", "pcm_s32le", "0", WavSize::Riff),
       {"ffmpeg", "-xerror", "-reinit_filter", "0", "-i", "./pipe:in.m4a", "-map", "0:a:0", "-c:a",
        "pcm_s32le", "-ar", "0", "./pipe:in.wav", "-y"}},
      {"WAV of an M4A whose edit list ends early",
       basic_wav_arguments("in.m4a", "in.wav", "pcm_s16le", std::nullopt, WavSize::Riff,
                           {"", "", 125778, false, false}),
       {"ffmpeg", "-xerror", "-reinit_filter", "0", "-i", "in.m4a", "-map", "0:a:0", "-c:a",
        "pcm_s16le", "-af", "atrim=end_sample=125778", "in.wav", "-y"}},
      {"the restored WAV's raw samples of such an M4A",
       raw_pcm_arguments("in.m4a", "pcm_s24le", "48000", {"", "", 125778, false, false}),
       {"ffmpeg", "-xerror", "-reinit_filter", "0", "-i", "in.m4a", "-map", "0:a:0", "-c:a",
        "pcm_s24le", "-ar", "48000", "-af", "atrim=end_sample=125778", "-f", "s24le", "pipe:1"}},
      {"WAV audio only past 4 GiB",
       basic_wav_arguments("in.m4a", "in.wav", "pcm_s16le", std::nullopt, WavSize::MayPass4GiB),
       {"ffmpeg", "-xerror", "-reinit_filter", "0", "-i", "in.m4a", "-map", "0:a:0", "-c:a",
        "pcm_s16le", "-rf64", "auto", "in.wav", "-y"}},
  };
  // The comparison covers order as well as content, which matters because ffmpeg applies an option
  // to the file that follows it: "-c:a" before "-i" picks the decoder, after it the encoder.
  for (const VectorCase& c : cases) EXPECT_EQ(c.made, on_this_system(c.expected)) << c.what;
}

// The counts on either side of the range, 0 and 9, must give an empty text rather than a
// neighbour's layout.
TEST(AlacChannelLayout, OneLayoutForEachCountUpToEight) {
  // The index is the channel count, so expected[6] is "5.1". The loop below runs to 9 inclusive
  // and needs all ten entries.
  const std::vector<std::string> expected = {"",    "mono", "stereo",    "3.0",       "4.0",
                                             "5.0", "5.1",  "6.1(back)", "7.1(wide)", ""};
  for (int channels = 0; channels <= 9; ++channels)
    EXPECT_EQ(alac_channel_layout(channels), expected[channels]) << channels;
}

// What ffmpeg 5.1 wrote for a WAV of random bytes, trimmed.
const std::string BANNERED_LOG =
    "ffmpeg version 5.1.9 Copyright (c) 2000-2026 the FFmpeg developers\n"
    "  built with gcc 12 (Debian 12.2.0-14+deb12u1)\n"
    "  configuration: --prefix=/usr --enable-gpl\n"
    "  libavutil      57. 28.100 / 57. 28.100\n"
    "[mp3 @ 0x5572d1ca4980] Format mp3 detected only with low score of 1, misdetection possible!\n"
    "[mp3 @ 0x5572d1ca4980] Failed to read frame size: Could not seek to 4023.\n"
    "random.wav: Invalid argument\n";

// Shared by the two tests below, which read the last field differently: for ffmpeg_error_lines it
// is the whole result, each line ended by a line feed; for first_ffmpeg_error it is a single
// reason with no line feed.
struct LogCase {
  const char* what;
  std::string log;
  std::string lines;
};

// Instance addresses have to go before lines are compared, or "[aac @ 0x1] bad" and "[aac @ 0x2]
// bad" would count as two faults. Only hexadecimal digits make an address, so "[in @ home]" stays
// whole. ffmpeg's own "Last message repeated 5 times" is dropped and not added to the count, which
// stays at 2.
TEST(FfmpegErrorLines, KeepOnlyWhatWentWrongOnceEach) {
  std::string many;
  // Seven addresses and twenty band numbers make 140 different raw lines, but only 20 once the
  // address is gone, each seen 1500 / 20 = 75 times. Twelve are shown and the other 8 are summed
  // up in the closing line.
  for (int i = 0; i < 1500; ++i)
    many += "[aac @ 0x55" + std::to_string(1000 + i % 7) + "] Number of bands (" +
            std::to_string(i % 20) + ") exceeds limit (10).\n";
  const LogCase cases[] = {
      {"the banner goes, the faults stay", BANNERED_LOG,
       "[mp3] Format mp3 detected only with low score of 1, misdetection possible!\n"
       "[mp3] Failed to read frame size: Could not seek to 4023.\n"
       "random.wav: Invalid argument\n"},
      {"stream listings and progress go",
       "Input #0, wav, from 'a.wav':\n"
       "  Duration: 00:00:01.00, bitrate: 1411 kb/s\n"
       "  Stream #0:0: Audio: pcm_s16le, 44100 Hz, stereo\n"
       "Stream mapping:\n"
       "  Stream #0:0 -> #0:0 (pcm_s16le (native) -> alac (native))\n"
       "Press [q] to stop, [?] for help\n"
       "Output #0, ipod, to 'a.m4a':\n"
       "  Metadata:\n"
       "    encoder         : Lavf59.27.100\n"
       "size=       0kB time=00:00:00.50 bitrate=   0.0kbits/s speed=  50x\n"
       "[ipod @ 0x1] Error writing trailer of a.m4a: No space left on device\n"
       "video:0kB audio:20kB subtitle:0kB other streams:0kB global headers:0kB muxing "
       "overhead: unknown\n",
       "[ipod] Error writing trailer of a.m4a: No space left on device\n"},
      {"the same fault from another instance is counted, not repeated",
       "[aac @ 0x1] bad\n[aac @ 0x2] bad\nLast message repeated 5 times\nx: Invalid data\n",
       "[aac] bad (2 times)\nx: Invalid data\n"},
      // Windows prints an address without "0x".
      {"addresses as Windows prints them fold too",
       "[aac @ 0000000000c83980] bad\n[aac @ 0000000000c8a1c0] bad\n[aac @ 0x55] bad\n",
       "[aac] bad (3 times)\n"},
      {"a bracket that holds no address is kept",
       "[in @ home] at #1\n[in @ 0xZZ] at #2\n[in @ ] at #3\n",
       "[in @ home] at #1\n[in @ 0xZZ] at #2\n[in @ ] at #3\n"},
      {"what ffmpeg chose is no fault",
       "Guessed Channel Layout for Input Stream #0.0 : stereo\n"
       "[alac @ 0x5] encoding as 24 bits-per-sample\n"
       "[ipod @ 0x6] Warning, extension is not .m4a nor .m4v Quicktime/Ipod might not play the "
       "file\n"
       "a.m4a: No space left on device\n",
       "a.m4a: No space left on device\n"},
      {"nothing but white space", "  \n\t\n", ""},
      {"a flood is cut to a screenful", many,
       "[aac] Number of bands (0) exceeds limit (10). (75 times)\n"
       "[aac] Number of bands (1) exceeds limit (10). (75 times)\n"
       "[aac] Number of bands (2) exceeds limit (10). (75 times)\n"
       "[aac] Number of bands (3) exceeds limit (10). (75 times)\n"
       "[aac] Number of bands (4) exceeds limit (10). (75 times)\n"
       "[aac] Number of bands (5) exceeds limit (10). (75 times)\n"
       "[aac] Number of bands (6) exceeds limit (10). (75 times)\n"
       "[aac] Number of bands (7) exceeds limit (10). (75 times)\n"
       "[aac] Number of bands (8) exceeds limit (10). (75 times)\n"
       "[aac] Number of bands (9) exceeds limit (10). (75 times)\n"
       "[aac] Number of bands (10) exceeds limit (10). (75 times)\n"
       "[aac] Number of bands (11) exceeds limit (10). (75 times)\n"
       "(8 more lines left out)\n"},
  };
  for (const LogCase& c : cases) EXPECT_EQ(ffmpeg_error_lines(c.log), c.lines) << c.what;
}

// The reason a line of ours gives: the first fault alone, without the part of ffmpeg that said it.
TEST(FfmpegErrorLines, TheFirstOneIsAReasonToGive) {
  // The stream listing is passed over and later faults are ignored, so only the "[NULL @ ...]"
  // line is left, without its bracket. "bad (2 times)" shows that repeats are counted through the
  // log before the first fault is taken, and the "\r\n" case that no carriage return stays on the
  // reason. A log with no fault gives an empty text.
  const LogCase cases[] = {
      {"a muxer this build lacks",
       "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'a.m4a':\n"
       "  Duration: 00:00:00.20, start: 0.000000, bitrate: 1201 kb/s\n"
       "[NULL @ 0x55ca08867d00] Requested output format 's24le' is not a suitable output format\n"
       "pipe:1: Invalid argument\n",
       "Requested output format 's24le' is not a suitable output format"},
      {"a line without a name", "pipe:1: Invalid argument\r\nmore\n", "pipe:1: Invalid argument"},
      {"a bracket that names nothing is kept", "[in @ home] at #1\n", "[in @ home] at #1"},
      {"counted as one", "[aac @ 0x1] bad\n[aac @ 0x2] bad\n", "bad (2 times)"},
      {"nothing but the banner", BANNERED_LOG.substr(0, BANNERED_LOG.find("[mp3")), ""},
      {"nothing at all", "", ""},
  };
  for (const LogCase& c : cases) EXPECT_EQ(first_ffmpeg_error(c.log), c.lines) << c.what;
}

// ffmpeg quotes a path as the argument it was given; a reader is shown the path as given, and
// as one line.
TEST(LogWithPaths, QuotesEachPathAsGivenAndVisible) {
  // The log is built from the argument ffmpeg would be given, so the same cases hold on Linux and
  // on Windows, where that argument is a whole verbatim path.
  struct Case {
    const char* what;
    // The paths as the user gave them, in no required order: one case lists "x.wav" ahead of the
    // longer "x.wav.m4a".
    std::vector<std::string> paths;
    std::string log;  // as ffmpeg writes it, of the argument ffmpeg_path_arg made
    std::string shown;
  };
  // "./-x.wav" on Linux, the verbatim path on Windows; either must be shown as plain "-x.wav".
  const std::string minus = ffmpeg_path_arg("-x.wav");
  // In the control character case the log no longer holds the argument itself: \x01 has become "?"
  // and the CR a line feed. The path must still be found, and the symbols shown come from the path
  // as given, so the CR appears as "␍" and not as the line feed the log holds. A log that quotes
  // no path comes back unchanged.
  const Case cases[] = {
      {"an argument guarded against misreading",
       {"-x.wav"},
       minus + ": Invalid data\n",
       "-x.wav: Invalid data\n"},
      {"a line feed in a name",
       {"a\nb.wav"},
       ffmpeg_path_arg("a\nb.wav") + ": bad\n",
       "a␊b.wav: bad\n"},
      // ffmpeg's log writes most control characters as "?", and a capture makes each CR an LF.
      {"a control character as ffmpeg logs it",
       {"a\x01\rb.wav"},
       on_this_system({"a?\nb.wav"})[0] + ": bad\n",
       "a␁␍b.wav: bad\n"},
      {"the longer of two paths that start alike",
       {"x.wav", "x.wav.m4a"},
       "Error opening " + ffmpeg_path_arg("x.wav.m4a") + " for " + ffmpeg_path_arg("x.wav") + "\n",
       "Error opening x.wav.m4a for x.wav\n"},
      {"a log that quotes neither",
       {"x.wav"},
       "[ipod] trailer: No space\n",
       "[ipod] trailer: No space\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(log_with_paths(c.log, c.paths), c.shown) << c.what;
}

}  // namespace
