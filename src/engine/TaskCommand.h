#pragma once
// One queued request to the task manager. Callers of DownloaderManager only ever build these;
// the operator's worker carries them out in the order they were queued.
#include <cstdint>
#include <string>

namespace ns_KDL {

enum TaskCommandKind : int32_t {
  TC_NONE = -1,
  TC_ADD = 0,
  TC_REMOVE = 1,
  TC_PAUSE = 2,
  TC_RESUME = 3,
  TC_REMOVE_ALL = 4,
};

struct TaskCommand {
  int32_t pid = 0;     // the task id of an add command
  int32_t taskId = 0;  // the task id of every other command
  int32_t kind = TC_NONE;
  // An add command's trailing integer arguments.
  int32_t reserved = 0;
  int32_t flags = 0;
  int32_t segments = 0;
  int32_t maxConcurrency = 0;
  // An add command's texts.
  std::wstring url;
  std::wstring folder;
  std::wstring reservedText;
  std::wstring md5;
  std::wstring version;
};

}  // namespace ns_KDL
