// A host with a Qt application of its own, whose exec loop delivers the model's edits: the
// host's performEdit is then the outermost call of the plug-in's on the stack, and it ends or
// restarts the instance there (HostEditCall.h), each case in a process of its own.
#include "tests/host/HostEditCall.h"

#include <QApplication>
#include <QTimer>

#include <cstdlib>
#include <unistd.h>

using namespace hosttest;
using namespace Steinberg;

namespace {

int runInQtHost(InsideEdit action)
{
    alarm(100);
    int argc = 0;
    QApplication app(argc, nullptr);
    // No run loop offered: the host's loop is its application's.
    NamedHost context(u"Qt Host", nullptr);
    const HostLoop loop = [&app](int ms, const std::function<bool()>& done) {
        if (done())
            return true;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, &app, [&] {
            if (done())
                QCoreApplication::quit();
        });
        check.start(10);
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &app, &QCoreApplication::quit);
        limit.start(ms);
        QCoreApplication::exec();
        return done();
    };
    return runInsideEdit(action, &context, loop);
}

} // namespace

TEST(HostQtApplication, TheHostEndsOrRestartsTheInstanceInsidePerformEdit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const InsideEditCase& c : InsideEditCases)
        EXPECT_EXIT(std::exit(runInQtHost(c.action)), testing::ExitedWithCode(0), cleanOutput()) << c.name;
}
