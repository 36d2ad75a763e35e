#include "tag_table.h"

namespace tessalind {
namespace {

using enum TagValue;
using enum FfmpegPass;

// The rows go as the conversion vectors pass their tags: title, artist, album, album artist,
// date, genre, track, disc. The original performer and the subtitle have no atom of their own: they
// go where taggers keep them, never over the performer or the grouping, and come back last. The
// tags ffmpeg alone carries (its INFO names that no frame or atom of ours holds) close the table.
// The cover is no row: it is a picture, which each step finds and types itself.
const TagRow tag_mapping[] = {
    {"TIT2", "©nam", Text, {"INAM"}, "title", nullptr, Both, {"TITLE"}, {}, "NAME", nullptr},
    {"TPE1", "©ART", Text, {"IART"}, "artist", nullptr, Both, {"ARTIST"}, {}, "AUTH", nullptr},
    {"TALB", "©alb", Text, {"IPRD"}, "album", nullptr, Both, {"ALBUM"}, {}, nullptr, nullptr},
    // Some sources name it "albumartist"; passed first, the probe's "album_artist" wins.
    {"TPE2",
     "aART",
     Text,
     {},
     "album_artist",
     "albumartist",
     Both,
     {"ALBUMARTIST", "ALBUM ARTIST", "ALBUM_ARTIST"},
     {},
     nullptr,
     nullptr},
    {"TDRC", "©day", Text, {"ICRD"}, "date", nullptr, Both, {"DATE", "YEAR"}, {}, nullptr, nullptr},
    {"TCON", "©gen", Genre, {"IGNR"}, "genre", nullptr, Both, {"GENRE"}, {}, nullptr, nullptr},
    {"TRCK",
     "trkn",
     NumberPair,
     {"IPRT", "ITRK"},
     "track",
     nullptr,
     Both,
     {"TRACKNUMBER"},
     {"TRACKTOTAL", "TOTALTRACKS"},
     nullptr,
     nullptr},
    {"TPOS",
     "disk",
     NumberPair,
     {},
     "disc",
     nullptr,
     AlacOnly,
     {"DISCNUMBER"},
     {"DISCTOTAL", "TOTALDISCS"},
     nullptr,
     nullptr},
    {"COMM::",
     "©cmt",
     Text,
     {"ICMT"},
     "comment",
     nullptr,
     None,
     {"COMMENT", "DESCRIPTION"},
     {},
     "ANNO",
     nullptr},
    {"TIT1",
     "©grp",
     Text,
     {},
     nullptr,
     nullptr,
     None,
     {"GROUPING", "CONTENTGROUP"},
     {},
     nullptr,
     nullptr},
    {"TCOM", "©wrt", Text, {}, nullptr, nullptr, None, {"COMPOSER"}, {}, nullptr, nullptr},
    {"TCOP",
     "cprt",
     Text,
     {"ICOP"},
     "copyright",
     nullptr,
     None,
     {"COPYRIGHT"},
     {},
     "(c) ",
     nullptr},
    {"TPUB",
     "©pub",
     Text,
     {},
     nullptr,
     nullptr,
     None,
     {"ORGANIZATION", "PUBLISHER", "LABEL"},
     {},
     nullptr,
     "----:com.apple.iTunes:LABEL"},
    {"TSRC",
     "©src",
     Text,
     {},
     nullptr,
     nullptr,
     None,
     {"ISRC"},
     {},
     nullptr,
     "----:com.apple.iTunes:ISRC"},
    {"TBPM", "tmpo", Integer, {}, nullptr, nullptr, None, {"BPM"}, {}, nullptr, nullptr},
    {"TOPE",
     "----:com.apple.iTunes:ORIGINAL ARTIST",
     Text,
     {},
     nullptr,
     nullptr,
     None,
     {},
     {},
     nullptr,
     nullptr},
    {"TIT3",
     "----:com.apple.iTunes:SUBTITLE",
     Text,
     {},
     nullptr,
     nullptr,
     None,
     {},
     {},
     nullptr,
     nullptr},
    {nullptr, nullptr, Text, {"ILNG"}, "language", nullptr, None, {}, {}, nullptr, nullptr},
    {nullptr, nullptr, Text, {"ISFT"}, "encoder", nullptr, None, {}, {}, nullptr, nullptr},
    {nullptr, nullptr, Text, {"ISMP"}, "timecode", nullptr, None, {}, {}, nullptr, nullptr},
    {nullptr, nullptr, Text, {"ITCH"}, "encoded_by", nullptr, None, {}, {}, nullptr, nullptr},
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
