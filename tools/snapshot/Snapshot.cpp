/*
 * Holds the scene registry and the per-scene Context that the snapshot tool's main loop uses.
 * Registrars append scenes to a function-local vector during static initialisation, and scenes()
 * returns that vector. On its first model() call, a Context resets the process-wide driver control
 * with or without a device, then creates a TestHost and an initialised model. Its destructor tears
 * these down in the reverse order. Steps queued with whenShown run once through runShownSteps and
 * are then dropped. pumpUntil and pumpFor drive the main thread's event loop against a deadline.
 */
#include "tools/snapshot/Snapshot.h"

#include "driver/DriverControl.h"
#include "instrument/ModelParameters.h"
#include "platform/PlugIn.h"
#include "tests/support/TestHost.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QThread>

#include <cstdlib>

namespace snapshot {

namespace {

// A function-local static lets Registrar objects in other files' static initialisers push into it,
// whatever order the translation units are initialised in.
std::vector<Scene>& registry()
{
    static std::vector<Scene> all;
    return all;
}

PLOME_M::driver::DriverControl* driverControl()
{
    // Opened once per process. When the driver path variable is unset or empty, it is first set to
    // the build's default path, so later readers of the variable in this process see that same
    // path. If OpenDriverControl returns null, callers skip the reset.
    static PLOME_M::driver::DriverControl* control = [] {
        const char* path = std::getenv(PLOME_M::UsbBulkDriverPathVariable);
        if (!path || !*path) {
            setenv(PLOME_M::UsbBulkDriverPathVariable, ZELK_SNAPSHOT_DRIVER_PATH, 1);
            path = std::getenv(PLOME_M::UsbBulkDriverPathVariable);
        }
        return PLOME_M::driver::OpenDriverControl(path);
    }();
    return control;
}

// Paints a part of the editor's background image.
class Backdrop : public QWidget
{
public:
    explicit Backdrop(const QRect& area)
        : m_area(area)
        , m_image(QStringLiteral(":/images/background.png"))
    {
        // A ratio of 2 makes the image paint at half its pixel size in logical coordinates, so it
        // keeps full detail when rendered at 2x.
        m_image.setDevicePixelRatio(2.0);
        setFixedSize(area.size());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // Shifting by the area's origin puts that point of the image at the widget's (0, 0). For
        // example, pageArea at (0, 41) draws the image 41 pixels up.
        p.drawPixmap(QPointF(-m_area.x(), -m_area.y()), m_image);
    }

private:
    QRect m_area;
    QPixmap m_image;
};

} // namespace


Context::Context() = default;

Context::~Context()
{
    // The model's threads stop before the bus is cleared and the host goes.
    m_model.reset();
    // Resetting with false leaves the bus without a device for whatever runs next.
    if (auto* control = driverControl())
        control->reset(false);
}

PLOME_M::ModelMemAPI* Context::model(bool withDevice)
{
    // Later calls return the existing model and ignore withDevice, so the first call alone decides
    // whether a device is on the bus.
    if (m_model)
        return m_model.get();
    if (auto* control = driverControl())
        control->reset(withDevice);
    m_host = std::make_unique<zelktest::TestHost>();
    m_model = std::make_unique<PLOME_M::ModelMemAPI>(m_host.get());
    m_model->initialize();
    // pumpUntil's result is not checked. After 5000 ms the model is returned in whatever
    // connection state it reached.
    if (withDevice)
        pumpUntil([&] { return m_model->getIntCurrent(PLOME_M::kConnectionState) == PLOME_M::Online; }, 5000);
    return m_model.get();
}

std::unique_ptr<QWidget> Context::backdrop(const QRect& area) const
{
    return std::make_unique<Backdrop>(area);
}

void Context::runShownSteps()
{
    // Steps run in the order added and are then cleared, so a second call runs nothing.
    for (const auto& step : m_shownSteps)
        step();
    m_shownSteps.clear();
}

bool Context::pumpUntil(const std::function<bool()>& cond, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the deadline, so a condition that already holds returns true
    // without pumping. Each round processes events for at most 5 ms, then sleeps 2 ms.
    while (!cond()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}

void Context::pumpFor(int ms)
{
    // A condition that never holds turns pumpUntil into a fixed wait that returns false after ms.
    pumpUntil([] { return false; }, ms);
}

Registrar::Registrar(const char* name, Build build)
{
    registry().push_back(Scene{name, std::move(build)});
}

const std::vector<Scene>& scenes()
{
    return registry();
}

} // namespace snapshot
