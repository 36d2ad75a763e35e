/*
 * Builds FLAC and AIFF test files byte by byte, so that a test decides exactly what metadata and
 * sample layout they hold. Metadata is first packed into strings or blocks, then put into an
 * existing file, which is read whole, changed in memory and written back. Whole FLAC files are
 * written from nothing, with a computed sine as their signal and checksums over each frame.
 */
#include "source_fixture.h"

#include <cmath>
#include <stdexcept>

namespace {

std::string big_endian(uint64_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

std::string little_endian(uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// FLAC's CRC-8 (polynomial 0x07) of a frame header and CRC-16 (0x8005) of a whole frame.
unsigned crc(const std::string& bytes, int width, unsigned polynomial) {
  const unsigned top = 1u << (width - 1), mask = (1u << width) - 1;
  unsigned value = 0;
  for (unsigned char byte : bytes) {
    value ^= static_cast<unsigned>(byte) << (width - 8);
    // The polynomial leaves out its top term, so bits shifted past the width linger until the mask
    // drops them after the byte. For the byte 0x01 at width 8, seven shifts give 0x80 and the
    // eighth 0x100 ^ 0x07, masked to 0x07.
    for (int bit = 0; bit < 8; ++bit) value = (value & top ? value << 1 ^ polynomial : value << 1);
    value &= mask;
  }
  return value;
}

// Bits written from the most significant down.
struct BitWriter {
  std::string bytes;
  // Bits taken in the last byte; 0 means the next bit opens a new one. On an empty writer put(5,
  // 3) leaves the byte 0xA0 and used at 3.
  int used = 0;
  void put(uint64_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (used == 0) bytes += '\0';
      if (value >> i & 1) bytes.back() = static_cast<char>(bytes.back() | 0x80 >> used);
      used = (used + 1) % 8;
    }
  }
};

}  // namespace

FlacBlock vorbis_comment(const std::vector<std::pair<std::string, std::string>>& fields) {
  const std::string vendor = "tessalind tests";
  // Vorbis comments keep their lengths little-endian, unlike the rest of FLAC's metadata.
  std::string body = little_endian(vendor.size(), 4) + vendor + little_endian(fields.size(), 4);
  for (const auto& [name, value] : fields) {
    const std::string field = name + "=" + value;
    body += little_endian(field.size(), 4) + field;
  }
  return {4, body};
}

FlacBlock flac_picture(int type, const std::string& image, const std::string& mime) {
  std::string body = big_endian(type, 4) + big_endian(mime.size(), 4) + mime;
  body += big_endian(0, 4);  // no description
  body += big_endian(2, 4) + big_endian(2, 4) + big_endian(24, 4) + big_endian(0, 4);
  body += big_endian(image.size(), 4) + image;
  return {6, body};
}

void set_flac_blocks(const fs::path& flac, const std::vector<FlacBlock>& blocks,
                     const std::string& prefix) {
  const std::string bytes = read_bytes(flac);
  // The marker must open the file, so one that an earlier call gave a prefix is refused.
  if (bytes.compare(0, 4, "fLaC") != 0) throw std::runtime_error(flac.string() + " is not FLAC");
  // The blocks ffmpeg wrote, up to the one marked last.
  std::size_t at = 4;
  std::string stream_info;
  for (bool last = false; !last;) {
    if (at + 4 > bytes.size()) throw std::runtime_error(flac.string() + " ends in its blocks");
    const auto header = static_cast<unsigned char>(bytes[at]);
    last = header & 0x80;
    const std::size_t size = static_cast<unsigned char>(bytes[at + 1]) << 16 |
                             static_cast<unsigned char>(bytes[at + 2]) << 8 |
                             static_cast<unsigned char>(bytes[at + 3]);
    if ((header & 0x7F) == 0) stream_info = bytes.substr(at + 4, size);
    at += 4 + size;
  }
  std::vector<FlacBlock> all = {{0, stream_info}};
  all.insert(all.end(), blocks.begin(), blocks.end());
  std::string out = prefix + "fLaC";
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Of the old blocks only STREAMINFO is kept, always first. With no blocks given it is also the
    // last and carries the flag itself.
    const int last = i + 1 == all.size() ? 0x80 : 0;
    out += static_cast<char>(all[i].type | last) + big_endian(all[i].body.size(), 3) + all[i].body;
  }
  write_bytes(flac, out + bytes.substr(at));
}

void write_flac_32(const fs::path& flac, int sample_rate, int channels, int frames) {
  write_verbatim_flac(flac, sample_rate, 32, {{channels, frames}});
}

std::vector<size_t> write_verbatim_flac(const fs::path& flac, int sample_rate, int bits,
                                        const std::vector<FlacRun>& runs, bool known_length) {
  constexpr int BLOCK = 4096;
  uint64_t total = 0;
  for (const FlacRun& run : runs) total += static_cast<uint64_t>(run.sample_frames);
  BitWriter info;
  info.put(BLOCK, 16);
  info.put(BLOCK, 16);
  info.put(0, 24);  // frame sizes not known
  info.put(0, 24);
  info.put(sample_rate, 20);
  // STREAMINFO describes the first run alone; a later run with another channel count says so only
  // in its frame headers. An empty list of runs throws here.
  info.put(runs.at(0).channels - 1, 3);
  info.put(bits - 1, 5);
  info.put(known_length ? total : 0, 36);
  // The fields above come to 144 bits, 18 bytes, which with the 16 of the MD5 make the 34
  // declared.
  std::string out = "fLaC" + std::string(1, '\x80') + big_endian(34, 3) + info.bytes;
  out += std::string(16, '\0');  // no MD5 of the samples
  std::vector<size_t> starts;
  const double full_scale = std::ldexp(1.0, bits - 1) - 1;
  int number = 0, position = 0;
  for (const FlacRun& run : runs) {
    for (int start = 0; start < run.sample_frames; start += BLOCK, ++number) {
      const int count = std::min(BLOCK, run.sample_frames - start);
      // A fixed block size; its size in 16 bits after the header, the rate given as 44.1 kHz's
      // code (ffmpeg's parser wants one), the bits as STREAMINFO's, channels independent.
      std::string header = "\xFF\xF8";
      header += static_cast<char>(0x70 | (sample_rate == 44100 ? 0x9 : 0x0));
      header += static_cast<char>((run.channels - 1) << 4);
      // That allows 128 frames over all runs, so at most 524,288 sample frames.
      header += static_cast<char>(number);  // below 128: one byte of UTF-8
      header += big_endian(count - 1, 2);
      header += static_cast<char>(crc(header, 8, 0x07));
      BitWriter samples;
      for (int channel = 0; channel < run.channels; ++channel) {
        samples.put(0x02, 8);  // a verbatim subframe
        // The position carries on across blocks and runs, so the sine does not restart at a
        // frame's edge.
        for (int i = position; i < position + count; ++i) {
          const double wave = std::sin(2 * M_PI * 440 * i / sample_rate + channel);
          const auto value = static_cast<int64_t>(std::lround(wave * full_scale));
          samples.put(static_cast<uint64_t>(value) & ((uint64_t{1} << bits) - 1), bits);
        }
      }
      // Samples that end inside a byte leave its low bits zero, the padding FLAC wants before the
      // CRC-16: three mono samples of 20 bits, with the subframe header, take 68 bits and fill 9
      // bytes.
      std::string frame = header + samples.bytes;
      frame += big_endian(crc(frame, 16, 0x8005), 2);
      starts.push_back(out.size());
      out += frame;
      position += count;
    }
  }
  write_bytes(flac, out);
  return starts;
}

void append_aiff_chunk(const fs::path& aiff, const std::string& id, const std::string& body) {
  std::string bytes = read_bytes(aiff);
  if (bytes.compare(0, 4, "FORM") != 0) throw std::runtime_error(aiff.string() + " is not IFF");
  bytes += id + big_endian(body.size(), 4) + body;
  // The pad byte counts in the FORM size but not in the chunk's own: a 5-byte body is declared as
  // 5 and adds 14 bytes to the file.
  if (body.size() % 2) bytes += '\0';
  bytes.replace(4, 4, big_endian(bytes.size() - 8, 4));
  write_bytes(aiff, bytes);
}

std::string aiff_comments(const std::vector<std::string>& comments) {
  std::string body = big_endian(comments.size(), 2);
  for (const std::string& text : comments) {
    // Each comment is a timestamp, a marker number of 0 for none, and a two-byte text length that
    // leaves out the pad.
    body += big_endian(0xD0000000u, 4) + big_endian(0, 2) + big_endian(text.size(), 2) + text;
    if (text.size() % 2) body += '\0';
  }
  return body;
}
