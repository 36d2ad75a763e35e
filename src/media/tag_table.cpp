#include "tag_table.h"

namespace tessalind {
namespace {

using enum TagValue;
using enum FfmpegPass;

// The original performer and the subtitle have no atom of their own: they go where taggers keep
// them, never over the performer or the grouping, and come back last. The tags ffmpeg alone
// carries (its INFO names that no frame or atom of ours holds) close the table. The cover is no
// row: it is a picture, which each step finds and types itself.
const TagRow tag_mapping[] = {
    {"TIT2", "©nam", Text, {"INAM"}, "title", nullptr, Both},
    {"TALB", "©alb", Text, {"IPRD"}, "album", nullptr, Both},
    {"TPE1", "©ART", Text, {"IART"}, "artist", nullptr, Both},
    // Some sources name it "albumartist"; passed first, the probe's "album_artist" wins.
    {"TPE2", "aART", Text, {}, "album_artist", "albumartist", Both},
    {"TDRC", "©day", Text, {"ICRD"}, "date", nullptr, Both},
    {"TCON", "©gen", Genre, {"IGNR"}, "genre", nullptr, Both},
    {"TRCK", "trkn", NumberPair, {"IPRT", "ITRK"}, "track", nullptr, Both},
    {"TPOS", "disk", NumberPair, {}, "disc", nullptr, AlacOnly},
    {"COMM::", "©cmt", Text, {"ICMT"}, "comment", nullptr, None},
    {"TIT1", "©grp", Text, {}, nullptr, nullptr, None},
    {"TCOM", "©wrt", Text, {}, nullptr, nullptr, None},
    {"TCOP", "cprt", Text, {"ICOP"}, "copyright", nullptr, None},
    {"TPUB", "©pub", Text, {}, nullptr, nullptr, None},
    {"TSRC", "©src", Text, {}, nullptr, nullptr, None},
    {"TBPM", "tmpo", Integer, {}, nullptr, nullptr, None},
    {"TOPE", "----:com.apple.iTunes:ORIGINAL ARTIST", Text, {}, nullptr, nullptr, None},
    {"TIT3", "----:com.apple.iTunes:SUBTITLE", Text, {}, nullptr, nullptr, None},
    {nullptr, nullptr, Text, {"ILNG"}, "language", nullptr, None},
    {nullptr, nullptr, Text, {"ISFT"}, "encoder", nullptr, None},
    {nullptr, nullptr, Text, {"ISMP"}, "timecode", nullptr, None},
    {nullptr, nullptr, Text, {"ITCH"}, "encoded_by", nullptr, None},
};

}  // namespace

std::span<const TagRow> tag_rows() { return tag_mapping; }

std::string info_tag_name(std::string_view id) {
  // ffmpeg's own renaming of INFO ids (libavformat's ff_riff_info_conv).
  for (const TagRow& row : tag_mapping) {
    for (const char* info_id : row.info_ids)
      if (info_id && id == info_id) return row.ffmpeg_key;
  }
  std::string lower(id);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace tessalind
