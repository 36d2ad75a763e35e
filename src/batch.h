// The batch driver: gathering input files, converting them one by one, the console dialogue.
#pragma once

#include <string>
#include <vector>

/// Whether ffmpeg and ffprobe are found; prints the missing-tools block and pauses if not.
bool check_ffmpeg();

/// Prints "Press Enter to exit..." and reads one line.
void pause_for_enter();

/// The WAV and M4A files named by the arguments or found directly inside named folders.
std::vector<std::string> gather_input_files(const std::vector<std::string>& arguments);

/// The whole run, from the tool check to the closing pause; returns the exit status.
int run_batch(const std::vector<std::string>& arguments);
