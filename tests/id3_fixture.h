// Builds WAV files that carry an ID3v2 chunk assembled byte by byte, so the tests
// control every encoding byte, size and frame order that a tag reader sees.
#pragma once

#include <string>
#include <vector>

#include "test_support.h"

/// The text encodings an ID3v2 frame names in its first byte.
enum class Id3Encoding : unsigned char { Latin1 = 0, Utf16 = 1, Utf8 = 3 };

/// One frame: its four-character ID and its body.
struct Id3FrameBytes {
  std::string id;
  std::string body;
};

/// A text frame; several values are NUL-separated as ID3v2.4 allows.
Id3FrameBytes id3_text(const std::string& id, const std::vector<std::string>& values,
                       Id3Encoding encoding = Id3Encoding::Latin1);

/// A COMM frame.
Id3FrameBytes id3_comment(const std::string& text, const std::string& description = "",
                          const std::string& language = "eng",
                          Id3Encoding encoding = Id3Encoding::Latin1);

/// An APIC frame (picture type 3, front cover, unless told otherwise).
Id3FrameBytes id3_picture(const std::string& image, const std::string& description = "",
                          const std::string& mime = "image/png", int picture_type = 3);

/// A whole ID3v2.3 or ID3v2.4 tag holding the frames in order.
std::string id3_tag(int version, const std::vector<Id3FrameBytes>& frames);

/// Appends the tag as a chunk of this ID to the RIFF/WAVE file and fixes the RIFF size.
void append_id3_chunk(const fs::path& wav, const std::string& tag,
                      const std::string& chunk_id = "id3 ");

/// A real 2x2 PNG made by ffmpeg, padded with trailing zero bytes to `size` when larger.
std::string small_png(std::size_t size = 0);

/// A real 2x2 image made by ffmpeg in the format the extension names ("gif", "bmp", "jpg"),
/// padded like small_png.
std::string small_image(const std::string& extension, std::size_t size = 0);
