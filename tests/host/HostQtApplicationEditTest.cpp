// A host with a Qt application of its own, whose exec loop delivers the model's edits: the
// host's performEdit is then the outermost call of the plug-in's on the stack, and it ends or
// restarts the instance there (HostEditCall.h); and the online instrument's edit flag keeps
// blinking. Each case in a process of its own.
#include "tests/host/HostEditCall.h"
#include "tests/host/QtHost.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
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

// The flag's edits after the first: at least 3 toggles, each kept by the controller.
int runBlink()
{
    alarm(100);
    auto fail = [](int status, const char* what) {
        std::fprintf(stderr, "blinking Qt host: %s\n", what);
        return status;
    };
    QtHost host;
    if (const char* error = host.start())
        return fail(70, error);
    if (!QtRunLoop::run(15000, [&] { return host.flagEdits() > 0; }))
        return fail(72, "the instrument never came online");

    const int first = host.flagEdits();
    std::vector<double> seen;
    const bool blinked = QtRunLoop::run(10000, [&] {
        const double value = host.plugin.controller->getParamNormalized(PLOME_M::kGeneralEditFlag);
        if (seen.empty() || seen.back() != value)
            seen.push_back(value);
        return host.flagEdits() >= first + 3 && seen.size() >= 3;
    });
    std::fprintf(stderr, "flag edits: %d, values seen: %zu\n", host.flagEdits(), seen.size());
    if (!blinked)
        return fail(73, "the edit flag stopped blinking after its first edit");

    host.plugin.controller->setComponentHandler(nullptr);
    if (host.plugin.component->terminate() != kResultOk)
        return fail(74, "terminate failed");
    return 0;
}

} // namespace

TEST(HostQtApplication, TheOnlineInstrumentsEditFlagKeepsBlinking)
{
    const ScopedDeathTestStyle style("threadsafe");
    EXPECT_EXIT(std::exit(runBlink()), testing::ExitedWithCode(0), cleanOutput());
}

TEST(HostQtApplication, TheHostEndsOrRestartsTheInstanceInsidePerformEdit)
{
    const ScopedDeathTestStyle style("threadsafe");
    for (const InsideEditCase& c : InsideEditCases)
        EXPECT_EXIT(std::exit(runInQtHost(c.action)), testing::ExitedWithCode(0), cleanOutput()) << c.name;
}
