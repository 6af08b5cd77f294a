#pragma once
// The running program's own file, held open from the start. Starting ourselves again goes
// through this descriptor, never through the path we were started from: that path may lie in
// a folder its user can write, and by then name a file of theirs.
namespace plat {

// Opens /proc/self/exe (close-on-exec) once; later calls do nothing. Called first thing in main.
void HoldOwnImage();

// The held descriptor (opened now if HoldOwnImage was not called); -1 when it cannot be opened.
int OwnImageFd();

}  // namespace plat
