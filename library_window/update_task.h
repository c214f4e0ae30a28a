#pragma once

#include <QDateTime>
#include <QString>

namespace picvault {

// Windows' hourly check: a task of the user's in the Task Scheduler. Its definition is the
// systemd timer's on Linux in the Task Scheduler's terms: every hour from the next full hour,
// up to ten minutes later at random; a start missed while the machine was off or asleep made up
// as soon as it can be (StartWhenAvailable, as Persistent=true); with the user's own rights,
// while the user is logged on (so that the notification reaches the desktop), below normal
// priority (as Nice=10), never two at once. It runs picvault-task.exe, which starts
// `picvault-cli --update-followed --notify` without a console window.
QString UpdateTaskName(const QString& user);  // "Picvault update (alice)"
QString UpdateTaskDefinition(const QString& launcher, const QDateTime& now);

}  // namespace picvault
