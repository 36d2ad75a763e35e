/*
 * Assembles ID3v2 tags as raw byte strings and puts them into WAV files. The frame builders start
 * a body with its encoding byte, id3_tag adds the frame headers and the tag header, and
 * append_id3_chunk wraps the result in a RIFF chunk and rewrites the file. Sizes are measured from
 * finished strings, so an inner layer must be complete before the next one encloses it. Sample
 * pictures come from running ffmpeg.
 */
#include "id3_fixture.h"

#include <unicode/unistr.h>

#include <stdexcept>

namespace {

std::string big_endian(unsigned long value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

std::string little_endian(unsigned long value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// Seven bits per byte, so no size byte looks like a sync mark.
std::string synchsafe(unsigned long value) {
  std::string out;
  // Four bytes hold 28 bits; higher bits are dropped. 200 is 1 * 128 + 72, so it comes out as 00
  // 00 01 48.
  for (int i = 3; i >= 0; --i) out += static_cast<char>((value >> (7 * i)) & 0x7F);
  return out;
}

// The text in the encoding, without terminator; UTF-16 carries its byte-order mark.
std::string encode(const std::string& utf8, Id3Encoding encoding) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8);
  switch (encoding) {
    case Id3Encoding::Latin1: {
      std::string out;
      // Keeps the low byte of the UTF-16 unit, so only characters up to U+00FF survive.
      for (int i = 0; i < text.length(); ++i) out += static_cast<char>(text.charAt(i));
      return out;
    }
    case Id3Encoding::Utf16: {
      // FF FE announces little-endian units, matching the byte order written below.
      std::string out = "\xFF\xFE";
      for (int i = 0; i < text.length(); ++i) out += little_endian(text.charAt(i), 2);
      return out;
    }
    case Id3Encoding::Utf8:
      return utf8;
  }
  return utf8;
}

std::string terminator(Id3Encoding encoding) {
  return encoding == Id3Encoding::Utf16 ? std::string(2, '\0') : std::string(1, '\0');
}

}  // namespace

Id3FrameBytes id3_text(const std::string& id, const std::vector<std::string>& values,
                       Id3Encoding encoding) {
  std::string body(1, static_cast<char>(encoding));
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Separators go between values only; the last one ends with the frame.
    if (i > 0) body += terminator(encoding);
    body += encode(values[i], encoding);
  }
  return {id, body};
}

Id3FrameBytes id3_comment(const std::string& text, const std::string& description,
                          const std::string& language, Id3Encoding encoding) {
  std::string body(1, static_cast<char>(encoding));
  body += language;
  // With UTF-16, the description and the text each get their own byte-order mark.
  body += encode(description, encoding) + terminator(encoding);
  body += encode(text, encoding);
  return {"COMM", body};
}

Id3FrameBytes id3_picture(const std::string& image, const std::string& description,
                          const std::string& mime, int picture_type) {
  // The description is copied in unconverted, so it must already be Latin-1 bytes.
  std::string body(1, static_cast<char>(Id3Encoding::Latin1));
  body += mime + '\0';
  body += static_cast<char>(picture_type);
  body += description + '\0';
  body += image;
  return {"APIC", body};
}

std::string id3_tag(int version, const std::vector<Id3FrameBytes>& frames) {
  std::string body;
  for (const auto& frame : frames) {
    // Frame sizes differ by version: a 200-byte body is 00 00 00 C8 in v2.3 but 00 00 01 48 in
    // v2.4. The tag size below is synchsafe in both.
    std::string size =
        version == 4 ? synchsafe(frame.body.size()) : big_endian(frame.body.size(), 4);
    body += frame.id + size + std::string(2, '\0') + frame.body;
  }
  std::string header = "ID3";
  header += static_cast<char>(version);
  header += std::string(2, '\0');  // revision, flags
  return header + synchsafe(body.size()) + body;
}

void append_id3_chunk(const fs::path& wav, const std::string& tag, const std::string& chunk_id) {
  std::string bytes = read_bytes(wav);
  if (bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
    throw std::runtime_error(wav.string() + " is not RIFF/WAVE");
  bytes += chunk_id + little_endian(tag.size(), 4) + tag;
  // The pad byte is not counted in the chunk's own size, but the RIFF size below includes it, so
  // it must be added first.
  if (tag.size() % 2) bytes += '\0';  // chunks start on even offsets
  bytes.replace(4, 4, little_endian(bytes.size() - 8, 4));
  write_bytes(wav, bytes);
}

std::string small_png(std::size_t size) { return small_image("png", size); }

std::string small_image(const std::string& extension, std::size_t size) {
  ScratchDir dir;
  const fs::path path = dir / ("p." + extension);
  CommandRun run = run_command({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=red:s=2x2",
                                "-frames:v", "1", "-y", path.string()});
  if (run.exit_status != 0)
    throw std::runtime_error("ffmpeg could not make a " + extension + " image: " + run.err);
  std::string image = read_bytes(path);
  // Only ever grows the image, since cutting it would damage the picture.
  if (image.size() < size) image.resize(size, '\0');
  return image;
}
