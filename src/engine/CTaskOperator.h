#pragma once
// The command queue: callers append TaskCommands from any thread, one worker thread carries
// them out against the task manager in FIFO order. Stop ends the worker without running
// what is still queued.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/ITaskManager.h"
#include "engine/TaskCommand.h"

namespace ns_KDL {

class CTaskOperator {
 public:
  // Starts the worker at once. taskManager is not owned and must outlive the operator.
  explicit CTaskOperator(ITaskManager* taskManager);
  virtual ~CTaskOperator();
  CTaskOperator(const CTaskOperator&) = delete;
  CTaskOperator& operator=(const CTaskOperator&) = delete;

  // False when the worker thread could not be started; nothing queued would ever run then.
  bool Running() const { return m_started; }
  void Push(TaskCommand command);
  // Sets the stop flag, wakes the worker and waits for it. Safe to call more than once and
  // from several threads; a call from the worker itself does not wait.
  void Stop();

 private:
  void Work();
  void Dispatch(const TaskCommand& command);

  std::vector<TaskCommand> m_queue;
  std::mutex m_lock;
  std::condition_variable m_wake;
  std::atomic<bool> m_stop{false};
  ITaskManager* m_taskManager = nullptr;
  std::mutex m_joinLock;
  std::thread m_worker;
  bool m_started = false;
};

}  // namespace ns_KDL
