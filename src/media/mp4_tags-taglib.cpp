// An M4A file's metadata atoms through TagLib: opened, set and saved for the tag step, read as
// text for the way back, and summed into the checksum kept with the original WAV's chunks.
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4item.h>
#include <taglib/mp4tag.h>

#include "checksum.h"
#include "tag_editor.h"
#include "taglib_io.h"

namespace tessalind {
namespace {

// The atoms we write hold 16-bit numbers; TagLib would wrap larger ones silently.
constexpr long long ATOM_NUMBER_MAX = 65535;

bool fits_atom(long long value) { return value >= 0 && value <= ATOM_NUMBER_MAX; }

// "n/total", or "n" without a total; none without a number.
std::optional<std::string> pair_text(const TagLib::MP4::Item::IntPair& pair) {
  if (pair.first <= 0) return std::nullopt;
  std::string text = std::to_string(pair.first);
  if (pair.second > 0) text.append("/").append(std::to_string(pair.second));
  return text;
}

// TagLib keeps each atom's value in the type its name calls for; these three hold numbers. They
// are the tag table's number rows, named here rather than looked up: the kept checksum sums the
// text of every atom, so a row added to the table must not change how any atom reads.
std::optional<std::string> atom_text(const std::string& name, const TagLib::MP4::Item& item) {
  if (name == "trkn" || name == "disk") return pair_text(item.toIntPair());
  if (name == "tmpo") {
    if (item.toInt() <= 0) return std::nullopt;
    return std::to_string(item.toInt());
  }
  // Several values read as ID3v2.3 writes several performers.
  std::string text = utf8(item.toStringList().toString("/"));
  if (text.empty()) return std::nullopt;
  return text;
}

// The image format a cover's data type names; none for the implicit type and any other.
std::optional<CoverType> cover_type_of(TagLib::MP4::CoverArt::Format format) {
  switch (format) {
    case TagLib::MP4::CoverArt::JPEG:
      return CoverType::Jpeg;
    case TagLib::MP4::CoverArt::PNG:
      return CoverType::Png;
    case TagLib::MP4::CoverArt::GIF:
      return CoverType::Gif;
    case TagLib::MP4::CoverArt::BMP:
      return CoverType::Bmp;
    default:
      return std::nullopt;
  }
}

// The atoms that hold text or numbers, in name order, and the first cover with bytes, as
// read_m4a_tags gives them.
M4aTags tags_of(const TagLib::MP4::ItemMap& items) {
  M4aTags tags;
  for (const auto& [key, item] : items) {
    const std::string name = utf8(key);
    if (name == "covr") {
      for (const TagLib::MP4::CoverArt& cover : item.toCoverArtList()) {
        if (cover.data().isEmpty()) continue;
        tags.cover = M4aCover{bytes_of(cover.data()), cover_type_of(cover.format())};
        break;
      }
      continue;
    }
    if (std::optional<std::string> text = atom_text(name, item))
      tags.atoms.push_back({name, *text});
  }
  return tags;
}

// Opens the M4A file read-only and hands its tag to `read`, which is not called when TagLib
// does not read the file as MP4.
template <typename Read>
TagRead read_m4a_tag(const std::string& path, std::string* error, Read read) {
  error->clear();
  // The source is only read: never give TagLib a writable handle on it.
  DescriptorStream stream(path, true);
  if (!check_opened(stream, error)) return TagRead::Failed;
  TagLib::MP4::File m4a(&stream, false);
  if (!check_read(stream, error)) return TagRead::Failed;
  // An MP3 named .m4a, say: TagLib finds no movie in it, nor any atoms to read.
  if (!m4a.isValid() || !m4a.tag()) {
    *error = "TagLib does not read " + path + " as an MP4 file";
    return TagRead::OtherKind;
  }
  read(*m4a.tag());
  return TagRead::Read;
}

}  // namespace

struct M4aFile {
  DescriptorStream stream;  // before file, which uses it
  TagLib::MP4::File file;
  explicit M4aFile(const std::string& path) : stream(path, false), file(&stream, false) {}
};

void M4aFileCloser::operator()(M4aFile* file) const { delete file; }

bool open_m4a(const std::string& path, M4aHandle* m4a, std::string* error) {
  M4aHandle handle(new M4aFile(path));
  if (!check_opened(handle->stream, error)) return false;
  if (!handle->file.isValid() || !handle->file.tag()) {
    *error = "TagLib cannot read " + path + " as an MP4 file";
    return false;
  }
  *m4a = std::move(handle);
  return true;
}

void set_m4a_text(M4aFile& file, const std::string& atom, const std::string& text) {
  file.file.tag()->setItem(tag_text(atom), TagLib::StringList(tag_text(text)));
}

bool set_m4a_number_pair(M4aFile& file, const std::string& atom, long long number,
                         long long total) {
  if (!fits_atom(number) || !fits_atom(total)) return false;
  file.file.tag()->setItem(tag_text(atom),
                           TagLib::MP4::Item(static_cast<int>(number), static_cast<int>(total)));
  return true;
}

bool set_m4a_integer(M4aFile& file, const std::string& atom, long long value) {
  if (!fits_atom(value)) return false;
  file.file.tag()->setItem(tag_text(atom), TagLib::MP4::Item(static_cast<int>(value)));
  return true;
}

void set_m4a_cover(M4aFile& file, const std::string& image, CoverType type) {
  auto format = type == CoverType::Png   ? TagLib::MP4::CoverArt::PNG
                : type == CoverType::Gif ? TagLib::MP4::CoverArt::GIF
                : type == CoverType::Bmp ? TagLib::MP4::CoverArt::BMP
                                         : TagLib::MP4::CoverArt::JPEG;
  TagLib::MP4::CoverArtList covers;
  covers.append(TagLib::MP4::CoverArt(format, tag_bytes(image)));
  file.file.tag()->setItem("covr", TagLib::MP4::Item(covers));
}

void set_m4a_data(M4aFile& file, const std::string& atom, const std::string& bytes) {
  TagLib::ByteVectorList data;
  data.append(tag_bytes(bytes));
  TagLib::MP4::Item item(data);
  // Binary data, for no reader to take as text.
  item.setAtomDataType(TagLib::MP4::TypeImplicit);
  file.file.tag()->setItem(tag_text(atom), item);
}

uint32_t m4a_tag_checksum(M4aFile& file) {
  return tag_checksum(tags_of(file.file.tag()->itemMap()));
}

bool save_m4a(M4aFile& file, std::string* error) {
  if (file.file.readOnly()) {
    *error = "cannot save " + file.stream.path() + ": the file is open read-only";
    return false;
  }
  return check_saved(file.stream, file.file.save(), error);
}

TagRead read_m4a_tags(const std::string& path, M4aTags* tags, std::string* error) {
  *tags = M4aTags();
  return read_m4a_tag(path, error,
                      [&](const TagLib::MP4::Tag& tag) { *tags = tags_of(tag.itemMap()); });
}

uint32_t tag_checksum(const M4aTags& tags) { return ogg_crc32(checksum_bytes(tags)); }

TagRead read_m4a_data(const std::string& path, const std::string& atom,
                      std::optional<std::string>* bytes, std::string* error) {
  bytes->reset();
  return read_m4a_tag(path, error, [&](const TagLib::MP4::Tag& tag) {
    const TagLib::String key = tag_text(atom);
    if (!tag.contains(key)) return;
    const TagLib::ByteVectorList data = tag.item(key).toByteVectorList();
    // A text in its place, or several pieces, is no store of ours: an empty one reads as broken.
    *bytes = data.size() == 1 ? bytes_of(data.front()) : std::string();
  });
}

}  // namespace tessalind
