// The helper program (DroppedFilesHelper.cpp) as another process on the test's export folder:
// TMPDIR as the test set it, the settings in the test's settings folder.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace contenttest {

inline void startHelper(QProcess& process, const QStringList& arguments, const QString& settingsFolder)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), settingsFolder);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral(ZELK_DROPPED_HELPER), arguments);
}

// Its exit code once it has ended (-1 when it did not end by itself within a minute); what it
// printed in output.
inline int runHelper(const QStringList& arguments, const QString& settingsFolder, QByteArray* output = nullptr)
{
    QProcess process;
    startHelper(process, arguments, settingsFolder);
    process.closeWriteChannel();
    const bool ended = process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit;
    if (output)
        *output = process.readAllStandardOutput();
    if (!ended)
        process.kill();
    return ended ? process.exitCode() : -1;
}

} // namespace contenttest
