/*
 * Builds the argument vectors for ffmpeg and ffprobe; nothing here starts a process. Each ffmpeg
 * vector grows in one order: program and input, then codec, rate and tag options, then the output
 * path and "-y". That order carries meaning, because ffmpeg applies options to the next file
 * named: whatever describes the output must be added after start_vector and before finish_vector.
 * Every path goes through ffmpeg_path_arg, so a file name is not taken for an option or a
 * protocol.
 */
#include "ffmpeg.h"

#include <cstring>

namespace tessalind {

const char* const FFMPEG = "ffmpeg";
const char* const FFPROBE = "ffprobe";

namespace {

// FFmpeg takes "name:" at the start of an argument as a protocol (pipe:, concat:,
// http:...), where the name is made of these characters.
const char SCHEME_CHARS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.";

bool could_be_misread(const std::string& path) {
  if (path.empty()) return false;
  if (path[0] == '-') return true;  // an option
  // The path is misread when a colon ends the leading run of scheme characters: "pipe:1.wav" stops
  // at index 4, on ':', while "my song: live.wav" stops at index 2, on the space, and passes. A
  // name made wholly of such characters stops at its size, where operator[] gives a null
  // character.
  size_t scheme_length = strspn(path.c_str(), SCHEME_CHARS);
  if (path[scheme_length] == ':') return true;
  return path.rfind("subfile,", 0) == 0;  // "subfile,,start,..." names a protocol too
}

struct TagRow {
  const char* source_key;
  const char* ffmpeg_key;
};

// The tags passed on explicitly, source key to ffmpeg's key, in this order.
const TagRow metadata_mapping[] = {
    {"title", "title"},
    {"artist", "artist"},
    {"album", "album"},
    {"albumartist", "album_artist"},
    {"album_artist", "album_artist"},
    {"date", "date"},
    {"genre", "genre"},
    {"track", "track"},
    {"disc", "disc"},
};

// The WAV writer's rows: the same without "disc".
const TagRow wav_metadata_mapping[] = {
    {"title", "title"},
    {"artist", "artist"},
    {"album", "album"},
    {"albumartist", "album_artist"},
    {"album_artist", "album_artist"},
    {"date", "date"},
    {"genre", "genre"},
    {"track", "track"},
};

using Arguments = std::vector<std::string>;

template <size_t N>
void add_tag_pairs(Arguments& argv, const TagRow (&rows)[N],
                   const std::map<std::string, std::string>& metadata) {
  // Rows set the order, not the map. A source with both "albumartist" and "album_artist" yields
  // two album_artist pairs, the one from "album_artist" last.
  for (const TagRow& row : rows) {
    auto entry = metadata.find(row.source_key);
    if (entry == metadata.end()) continue;
    argv.push_back("-metadata");
    // Key and value form one element of the vector, so spaces in a value need no quoting here.
    argv.push_back(std::string(row.ffmpeg_key) + "=" + entry->second);
  }
}

void add_sample_rate(Arguments& argv, const std::optional<std::string>& sample_rate) {
  if (!sample_rate) return;
  argv.push_back("-ar");
  argv.push_back(*sample_rate);
}

Arguments start_vector(const std::string& source) {
  return {FFMPEG, "-i", ffmpeg_path_arg(source)};
}

void finish_vector(Arguments& argv, const std::string& output) {
  argv.push_back(ffmpeg_path_arg(output));
  // Without this ffmpeg asks before it replaces a file already at the output path.
  argv.push_back("-y");
}

}  // namespace

std::string ffmpeg_path_arg(const std::string& path) {
  // A leading "./" keeps a relative path's meaning and ends the scheme at once.
  // Absolute paths begin with "/" and are never misread.
  return could_be_misread(path) ? "./" + path : path;
}

std::vector<std::string> probe_arguments(const std::string& path) {
  return {FFPROBE, "-v",           "quiet",         "-print_format",
          "json",  "-show_format", "-show_streams", ffmpeg_path_arg(path)};
}

std::vector<std::string> alac_arguments(const std::string& source, const std::string& output,
                                        const std::optional<std::string>& sample_rate,
                                        const std::map<std::string, std::string>& metadata,
                                        PictureStream picture) {
  Arguments argv = start_vector(source);
  argv.insert(argv.end(), {"-c:a", "alac", "-compression_level", "12"});
  add_sample_rate(argv, sample_rate);
  // Leaving out "-c:v" alone would not drop the picture: ffmpeg would still pick a video stream
  // and encode it, hence "-vn" in the other case.
  if (picture == PictureStream::Copy) argv.insert(argv.end(), {"-c:v", "copy"});
  else argv.push_back("-vn");
  // "-map_metadata 0" carries over the input's global tags; the pairs added next override those
  // with the same key.
  argv.insert(argv.end(), {"-movflags", "+faststart", "-map_metadata", "0"});
  add_tag_pairs(argv, metadata_mapping, metadata);
  finish_vector(argv, output);
  return argv;
}

std::vector<std::string> wav_arguments(const std::string& source, const std::string& output,
                                       const std::string& codec,
                                       const std::optional<std::string>& sample_rate,
                                       const std::map<std::string, std::string>& metadata) {
  Arguments argv = start_vector(source);
  // Mapping audio alone keeps a cover picture out of the WAV.
  argv.insert(argv.end(), {"-map", "0:a", "-c:a", codec});
  add_sample_rate(argv, sample_rate);
  argv.insert(argv.end(), {"-map_metadata", "0"});
  add_tag_pairs(argv, wav_metadata_mapping, metadata);
  finish_vector(argv, output);
  return argv;
}

std::vector<std::string> basic_wav_arguments(const std::string& source, const std::string& output,
                                             const std::string& codec,
                                             const std::optional<std::string>& sample_rate) {
  Arguments argv = start_vector(source);
  // With no "-metadata" pairs here, a tag value that upset the run of wav_arguments is not passed
  // again.
  argv.insert(argv.end(), {"-c:a", codec});
  add_sample_rate(argv, sample_rate);
  finish_vector(argv, output);
  return argv;
}

}  // namespace tessalind
