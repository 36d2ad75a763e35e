#include "wav_tags.h"

#include <optional>
#include <vector>

#include "tag_editor.h"
#include "text.h"

namespace tessalind {
namespace {

struct AtomMappingRow {
  const char* atom;  // UTF-8; "©" stands for the atom name's byte 0xA9
  const char* id3_key;
};

// MP4 atom to ID3 key: the way back of the WAV-to-ALAC tag step, so a file can go round
// WAV -> ALAC -> WAV -> ALAC and keep its tags. Grouping goes to TIT1, ID3's grouping frame;
// the original artist and the subtitle come back from the freeform atoms the way in keeps
// them in.
const AtomMappingRow atom_mapping[] = {
    {"©nam", "TIT2"},
    {"©alb", "TALB"},
    {"©ART", "TPE1"},
    {"aART", "TPE2"},
    {"©day", "TDRC"},
    {"©gen", "TCON"},
    {"trkn", "TRCK"},
    {"disk", "TPOS"},
    {"©cmt", "COMM::"},
    {"©grp", "TIT1"},
    {"©wrt", "TCOM"},
    {"cprt", "TCOP"},
    {"©pub", "TPUB"},
    {"©src", "TSRC"},
    {"tmpo", "TBPM"},
    {"----:com.apple.iTunes:ORIGINAL ARTIST", "TOPE"},
    {"----:com.apple.iTunes:SUBTITLE", "TIT3"},
};

// The frames for the atoms that hold more than white space, in the table's order.
Id3Frames frames_for(const std::vector<M4aAtom>& atoms) {
  Id3Frames frames;
  for (const AtomMappingRow& row : atom_mapping) {
    for (const M4aAtom& atom : atoms) {
      if (atom.name != row.atom) continue;
      std::string text = trim_white_space(atom.text);
      if (!text.empty()) frames.push_back({row.id3_key, text});
    }
  }
  return frames;
}

void print_start(Report& report) {
  report.line(std::string("  Enhancing metadata with ") + TAG_LIBRARY_NAME + "...");
}

}  // namespace

bool run_wav_tag_step(const std::string& m4a_path, const std::string& wav_path, Report& report) {
  std::string error;
  std::vector<M4aAtom> atoms;
  // The WAV holds its audio either way; only the tags are lost.
  if (!read_m4a_atoms(m4a_path, &atoms, &error)) {
    print_start(report);
    report.line("  Enhanced metadata copy error: " + error);
    return true;
  }
  const Id3Frames frames = frames_for(atoms);
  if (frames.empty()) return true;
  print_start(report);
  switch (write_wav_id3_frames(wav_path, frames, &error)) {
    case WavTagWrite::Written:
      report.line("  ✓ Tags written into the WAV file's ID3v2 chunk");
      return true;
    case WavTagWrite::Untouched:
      report.line("  Enhanced metadata copy error: " + error);
      return true;
    case WavTagWrite::SaveFailed:
      break;
  }
  report.line("  ❌ Enhanced metadata copy failed: " + error);
  return false;
}

}  // namespace tessalind
