// The hourly check on Windows: a task of the user's in the Task Scheduler, through its COM
// interface (ITaskService), defined by the XML the Task Scheduler itself keeps.
#include <windows.h>

#include <lmcons.h>
#include <oleauto.h>
#include <taskschd.h>

#include <QCoreApplication>
#include <QDir>

#include "library_window/update_task.h"
#include "library_window/update_timer.h"

namespace picvault {

namespace {

// Part of the task's name, so IsOn and Turn find the same task only while this gives the same
// answer. UNLEN leaves out the terminating null, hence the + 1.
QString UserName() {
  wchar_t name[UNLEN + 1] = {};
  DWORD size = UNLEN + 1;
  if (!GetUserNameW(name, &size)) return "user";
  return QString::fromWCharArray(name);
}

// A COM interface, released when it goes.
template <typename T>
struct Com {
  T* p = nullptr;
  Com() = default;
  // A copy would release the same reference twice.
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (p != nullptr) p->Release();
  }
  T* operator->() const { return p; }
  // For calls that hand back an interface. It does not release a pointer already held, so use it
  // on an empty holder only.
  T** out() { return &p; }
};

// A BSTR, freed when it goes.
struct Bstr {
  BSTR text;
  explicit Bstr(const QString& s)
      : text(SysAllocString(reinterpret_cast<const wchar_t*>(s.utf16()))) {}
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { SysFreeString(text); }
};

// Puts the system's own words after `what`, without their final full stop: "Access is denied."
// gives "... (Access is denied)". A code the system has no text for leaves `text` null and is
// shown in eight hex digits, as "error 0x80070005" would be.
QString Why(const QString& what, HRESULT hr) {
  wchar_t* text = nullptr;
  FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  QString said = text != nullptr
                     ? QString::fromWCharArray(text).trimmed()
                     : QString("error 0x%1").arg(static_cast<quint32>(hr), 8, 16, QChar('0'));
  LocalFree(text);
  if (said.endsWith('.')) said.chop(1);
  return QString("%1 (%2)").arg(what, said);
}

// An empty VARIANT: the Task Scheduler's "not given".
VARIANT Nothing() {
  VARIANT v;
  VariantInit(&v);
  return v;
}

// The root folder of the Task Scheduler, connected as the user; or why not.
struct Scheduler {
  Com<ITaskService> service;
  Com<ITaskFolder> root;
  QString why;
};

void Connect(Scheduler& s) {
  // COM on this thread as Qt set it up (single-threaded), or as it is set here.
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // RPC_E_CHANGED_MODE means the thread already has COM in the other threading model, which will
  // do here.
  if (FAILED(init) && init != RPC_E_CHANGED_MODE) {
    s.why = Why("the Task Scheduler cannot be reached", init);
    return;
  }
  HRESULT hr = CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER,
                                IID_ITaskService, reinterpret_cast<void**>(s.service.out()));
  // Four empty values mean this computer and the current user. Each step runs only if the one
  // before succeeded, so `hr` keeps the first failure.
  if (SUCCEEDED(hr)) hr = s.service->Connect(Nothing(), Nothing(), Nothing(), Nothing());
  const Bstr root(QStringLiteral("\\"));
  if (SUCCEEDED(hr)) hr = s.service->GetFolder(root.text, s.root.out());
  if (FAILED(hr)) s.why = Why("the Task Scheduler cannot be reached", hr);
}

// picvault-task.exe beside the running program.
QString Launcher() {
  return QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + "/picvault-task.exe");
}

// The ampersand goes first: done later, it would turn the "&lt;" just made into "&amp;lt;".
QString Escaped(QString text) {
  return text.replace('&', "&amp;")
      .replace('<', "&lt;")
      .replace('>', "&gt;")
      .replace('"', "&quot;");
}

}  // namespace

QString UpdateTaskName(const QString& user) {
  return QString("Picvault update (%1)").arg(user);
}

QString UpdateTaskDefinition(const QString& launcher, const QDateTime& now) {
  // Cuts to the full hour, then adds one: 14:25 gives 15:00, as does 14:00 sharp, and 23:40 gives
  // 00:00 of the next day.
  const QDateTime next_hour = QDateTime(now.date(), QTime(now.time().hour(), 0)).addSecs(3600);
  // The XML declaration must be the very first text, so nothing may come before it. Both values go
  // in with one arg() call, so a "%1" within the launcher's path stays as it is. The start has no
  // offset and is thus local time.
  return QString(R"(<?xml version="1.0" encoding="UTF-16"?>
<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">
  <RegistrationInfo>
    <Description>Picvault: check the followed accounts every hour</Description>
  </RegistrationInfo>
  <Triggers>
    <TimeTrigger>
      <StartBoundary>%1</StartBoundary>
      <Repetition>
        <Interval>PT1H</Interval>
        <StopAtDurationEnd>false</StopAtDurationEnd>
      </Repetition>
      <RandomDelay>PT10M</RandomDelay>
      <Enabled>true</Enabled>
    </TimeTrigger>
  </Triggers>
  <Principals>
    <Principal id="Author">
      <LogonType>InteractiveToken</LogonType>
      <RunLevel>LeastPrivilege</RunLevel>
    </Principal>
  </Principals>
  <Settings>
    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>
    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>
    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>
    <StartWhenAvailable>true</StartWhenAvailable>
    <ExecutionTimeLimit>PT1H</ExecutionTimeLimit>
    <Priority>7</Priority>
    <Enabled>true</Enabled>
  </Settings>
  <Actions Context="Author">
    <Exec>
      <Command>%2</Command>
      <Arguments>--update-followed --notify</Arguments>
    </Exec>
  </Actions>
</Task>
)")
      .arg(next_hour.toString("yyyy-MM-ddTHH:mm:ss"), Escaped(launcher));
}

QString UpdateTimer::Name() {
  return UpdateTaskName(UserName());
}

// On means that the task exists and is enabled: one disabled in the Task Scheduler itself reads as
// off. Only a Task Scheduler that cannot be reached gives nothing; a failed lookup counts as off.
std::optional<bool> UpdateTimer::IsOn(QString* why) {
  Scheduler s;
  Connect(s);
  if (!s.why.isEmpty()) {
    if (why) *why = s.why;
    return std::nullopt;
  }
  Com<IRegisteredTask> task;
  const Bstr name(Name());
  if (FAILED(s.root->GetTask(name.text, task.out()))) return false;
  VARIANT_BOOL enabled = VARIANT_FALSE;
  if (FAILED(task->get_Enabled(&enabled))) return false;
  // VARIANT_TRUE is -1, so compare with the constant, not with 1.
  return enabled == VARIANT_TRUE;
}

std::optional<QString> UpdateTimer::Turn(bool on) {
  Scheduler s;
  Connect(s);
  if (!s.why.isEmpty()) return s.why;
  const Bstr name(Name());
  if (!on) {
    const HRESULT hr = s.root->DeleteTask(name.text, 0);
    // A task that is not there is as good as removed, so turning off twice succeeds.
    if (FAILED(hr) && hr != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
      return Why(Name() + " cannot be removed", hr);
    }
    return std::nullopt;
  }
  const Bstr definition(UpdateTaskDefinition(Launcher(), QDateTime::currentDateTime()));
  Com<IRegisteredTask> task;
  // An existing task of this name is overwritten, so turning on again renews the launcher's path
  // and the start hour, and enables a disabled task. No user or password is given, as the task
  // runs with the logged-on user's token.
  const HRESULT hr =
      s.root->RegisterTask(name.text, definition.text, TASK_CREATE_OR_UPDATE, Nothing(), Nothing(),
                           TASK_LOGON_INTERACTIVE_TOKEN, Nothing(), task.out());
  if (FAILED(hr)) return Why(Name() + " cannot be made", hr);
  return std::nullopt;
}

}  // namespace picvault
