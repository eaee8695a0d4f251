// desktop-helper/selftest_groups.h: the self-check's groups for the cloud
// credential, the secret files and keychain guards, the captures folder,
// image export, annotation marks, screen geometry and the window command.
#pragma once

namespace selftest {

// The output lines, PCM, the live voice events and client, text splitting,
// resampling, the level meter, the WAV header and the recorder.
void json_lines();
void pcm();
void events();
void live_client();
void splitting();
void resampling();
void level();
void wav();
void recorder();

void cloud();
void secrets();
// The key frames of a recording and its report.
void key_frames_group();
void report_group();
void annotation();
void geometry_group();
void captures_group();
void images_group();
void window_group();

}  // namespace selftest
