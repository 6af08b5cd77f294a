/*
 * Runs TaskCommands on one worker thread against the task manager. Push appends under m_lock and
 * wakes the worker. Work waits on m_wake, takes the front command under the lock, and runs
 * Dispatch with the lock released, so pushes are not blocked while a command runs. Stop raises
 * m_stop under the same lock, wakes the worker and joins it.
 */
#include "engine/CTaskOperator.h"

#include <exception>
#include <system_error>
#include <utility>

#include "platform/crash/CrashHandler.h"
#include "shell/simpleLog.h"

namespace ns_KDL {

CTaskOperator::CTaskOperator(ITaskManager* taskManager) : m_taskManager(taskManager) {
  try {
    // If std::thread throws system_error, m_started stays false and Running() reports that.
    m_worker = std::thread([this] {
      crash::PrepareThreadStack();
      Work();
    });
    m_started = true;
  } catch (const std::system_error& e) {
    Log(1, "[ERROR] task operator, worker thread not started: %s.", e.what());
  }
}

CTaskOperator::~CTaskOperator() { Stop(); }

void CTaskOperator::Push(TaskCommand command) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_queue.push_back(std::move(command));
  }
  m_wake.notify_one();
}

void CTaskOperator::Stop() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // The flag is set while holding m_lock, so the worker cannot check its wait predicate and then
    // sleep through this notify.
    m_stop.exchange(true);
  }
  m_wake.notify_all();
  // m_joinLock keeps concurrent Stop calls from joining the same thread twice. A Stop called on
  // the worker itself skips the join, because a thread cannot join itself.
  std::lock_guard<std::mutex> guard(m_joinLock);
  if (m_worker.joinable() && m_worker.get_id() != std::this_thread::get_id()) m_worker.join();
}

void CTaskOperator::Work() {
  for (;;) {
    TaskCommand command;
    {
      std::unique_lock<std::mutex> lock(m_lock);
      m_wake.wait(lock, [this] { return !m_queue.empty() || m_stop.load(); });
      // The stop flag is checked before the queue is used, so commands still queued are dropped. A
      // null task manager also ends the worker.
      if (m_stop.load() || !m_taskManager) return;
      command = std::move(m_queue.front());
      m_queue.erase(m_queue.begin());
    }
    Log(3, "[INFO] handle type=[%d], pid=[%d], taskid=[%d]", command.kind, command.pid, command.taskId);
    // Nothing may leave the worker: a failure in one command must not end the process.
    try {
      Dispatch(command);
    } catch (const std::exception& e) {
      Log(1, "[ERROR] handle type=[%d] failed: %s.", command.kind, e.what());
    } catch (...) {
      Log(1, "[ERROR] handle type=[%d] failed.", command.kind);
    }
  }
}

void CTaskOperator::Dispatch(const TaskCommand& c) {
  switch (c.kind) {
    case TC_ADD:
      // For an add, the command's pid is what is passed as the task id.
      m_taskManager->AddTask(c.url.c_str(), c.folder.c_str(), c.reservedText.c_str(), c.pid, c.version.c_str(),
                             c.md5.c_str(), c.reserved, c.flags, c.segments, c.maxConcurrency);
      break;
    case TC_REMOVE:
      m_taskManager->RemoveTask(c.taskId);
      break;
    case TC_PAUSE:
      m_taskManager->PauseTask(c.taskId);
      break;
    case TC_RESUME:
      m_taskManager->ResumeTask(c.taskId);
      break;
    case TC_REMOVE_ALL:
      m_taskManager->RemoveAllTasks();
      break;
    // Unknown kinds are ignored.
    default:
      break;
  }
}

}  // namespace ns_KDL
