// A source another program holds open is still ours to read: a player or an editor with the
// file open for writing (sharing reads only) must not cost a conversion its tags.
#include <windows.h>

#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "file_io.h"
#include "source_facts.h"
#include "tag_editor.h"
#include "test_support.h"

namespace {

using namespace tessalind;

// The lowest "size" bytes of the value, least significant first, as RIFF stores numbers: le(8000,
// 4) gives 40 1F 00 00 in hexadecimal.
std::string le(uint32_t value, int size) {
  std::string bytes;
  for (int i = 0; i < size; ++i) bytes += static_cast<char>(value >> (8 * i) & 0xFF);
  return bytes;
}

std::string chunk(const std::string& id, const std::string& body) {
  // The size field counts the body alone, without the eight bytes of id and size before it.
  return id + le(static_cast<uint32_t>(body.size()), 4) + body + (body.size() % 2 ? "\0" : "");
}

// An ID3v2.3 tag of one title frame.
std::string id3_title(const std::string& title) {
  // The leading zero byte names the text encoding, ISO-8859-1.
  const std::string frame_body = std::string(1, '\0') + title;
  std::string frame = "TIT2";
  // In version 2.3 a frame's size is a plain big-endian number: "Held" and its encoding byte give
  // 00 00 00 05. Two zero bytes of flags follow it.
  for (int shift = 24; shift >= 0; shift -= 8)
    frame += static_cast<char>(frame_body.size() >> shift & 0xFF);
  frame += std::string(2, '\0') + frame_body;
  std::string tag = std::string("ID3\x03\x00\x00", 6);
  // The tag's own size holds only seven bits in each byte and leaves out the ten-byte header. For
  // "Held" it is 10 + 5 = 15.
  for (int shift = 21; shift >= 0; shift -= 7)
    tag += static_cast<char>(frame.size() >> shift & 0x7F);
  return tag + frame;
}

// A second of 16-bit stereo silence at 8 kHz with an INFO list and an ID3 chunk.
std::string tagged_wav() {
  // PCM, two channels, 8000 Hz, 32000 bytes a second, 4 bytes a frame, 16 bits. The 32000 bytes of
  // data below therefore make the 8000 sample frames the test expects.
  std::string fmt = le(1, 2) + le(2, 2) + le(8000, 4) + le(32000, 4) + le(4, 2) + le(16, 2);
  std::string body = "WAVE" + chunk("fmt ", fmt) + chunk("data", std::string(32000, '\0')) +
                     chunk("LIST", "INFO" + chunk("INAM", std::string("Info title\0", 11))) +
                     chunk("id3 ", id3_title("Held"));
  return chunk("RIFF", body);
}

struct Holder {
  const char* what;
  DWORD access;
  DWORD share;
};

TEST(SharedOpens, ASourceHeldOpenElsewhereIsStillRead) {
  const Holder holders[] = {
      {"an editor writing, sharing reads", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ},
      {"a program that may delete it", GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE},
  };
  for (const Holder& holder : holders) {
    SCOPED_TRACE(holder.what);
    ScratchDir dir;
    const fs::path path = dir / "held.wav";
    write_bytes(path, tagged_wav());
    HANDLE held = CreateFileW(path.wstring().c_str(), holder.access, holder.share, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    FileHandle file = NO_FILE;
    std::string error;
    EXPECT_TRUE(open_file(path.string(), false, &file, &error)) << error;
    if (file != NO_FILE) close_file(file);

    Id3Frames frames;
    EXPECT_EQ(read_wav_id3_frames(path.string(), &frames, &error), TagRead::Read) << error;
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(std::get<std::string>(frames[0].value), "Held");

    // The source's facts, its state with them, in one open.
    const std::optional<SourceFacts> facts =
        read_source_facts(path.string(), Container::Riff, FactsDepth::Job);
    ASSERT_TRUE(facts && facts->wav);
    EXPECT_EQ(facts->sample_frames, 8000u);
    EXPECT_EQ(facts->state.size, fs::file_size(path));
    EXPECT_TRUE(facts->wav->pieces_read);
    ASSERT_EQ(facts->wav->info.size(), 1u);
    EXPECT_EQ(facts->wav->info[0].bytes, "Info title");
    std::string how;
    EXPECT_TRUE(is_as_it_was(path.string(), facts->state, &how)) << how;
    CloseHandle(held);
  }
}

}  // namespace
