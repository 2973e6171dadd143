#include "ui/EditorPages.h"

#include "instrument/ModelMemAPI.h"
#include "ui/UIColorDefines.h"
#include "ui/UIDefines.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

namespace PLOME_M {
namespace EditorPages {

namespace {

// Stand-in of the message box: the dimmed window with the text in its centre; a click
// anywhere dismisses it.
class StandInMessageView : public QWidget
{
public:
    explicit StandInMessageView(QWidget* editor)
        : QWidget(editor)
    {
        setGeometry(editor->rect());
    }

    void showText(const QString& text)
    {
        m_text = text;
        raise();
        show();
        update();
    }
    void dismiss()
    {
        m_text.clear();
        hide();
    }
    const QString& text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Color::MessageViewCurtain);
        painter.setPen(Color::MessageViewTextError);
        painter.drawText(rect(), Qt::AlignCenter, m_text);
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        event->accept();
        dismiss();
    }

private:
    QString m_text;
};

// Stand-in of a page: empty, of the page size.
QWidget* emptyPage(QWidget* tabView)
{
    auto* page = new QWidget(tabView);
    page->setGeometry(0, 0, UI::MainViewWidth, UI::MainViewHeight);
    return page;
}

// Stand-in of the file page: loads through the model and keeps its mode.
class StandInFilePage : public QWidget
{
public:
    StandInFilePage(QWidget* tabView, ModelMemAPI* model)
        : QWidget(tabView)
        , m_model(model)
    {
        setGeometry(0, 0, UI::MainViewWidth, UI::MainViewHeight);
    }

    bool load(const QString& path) { return m_model && m_model->loadFileAtPath(path); }
    int type = 0;

private:
    ModelMemAPI* m_model;
};

} // namespace

QWidget* createMessageView(QWidget* editor)
{
    auto* view = new StandInMessageView(editor);
    view->hide();
    return view;
}

void showErrorMessage(QWidget* messageView, const QString& text)
{
    static_cast<StandInMessageView*>(messageView)->showText(text);
}

void hideMessage(QWidget* messageView)
{
    if (messageView->isVisible())
        static_cast<StandInMessageView*>(messageView)->dismiss();
}

QString messageText(const QWidget* messageView)
{
    return messageView->isVisible() ? static_cast<const StandInMessageView*>(messageView)->text() : QString();
}

QWidget* createRecallPage(QWidget* tabView, ModelMemAPI*, QWidget*)
{
    return emptyPage(tabView);
}

QWidget* createImportPage(QWidget* tabView, ModelMemAPI*, QWidget*)
{
    return emptyPage(tabView);
}

QWidget* createSetupPage(QWidget* tabView, ModelMemAPI*, QWidget*, QWidget*)
{
    return emptyPage(tabView);
}

QWidget* createFilePage(QWidget* tabView, ModelMemAPI* model, QWidget*)
{
    return new StandInFilePage(tabView, model);
}

bool loadFileAtPath(QWidget* filePage, const QString& path)
{
    return static_cast<StandInFilePage*>(filePage)->load(path);
}

void setFilePageType(QWidget* filePage, int type)
{
    static_cast<StandInFilePage*>(filePage)->type = type;
}

int filePageType(const QWidget* filePage)
{
    return static_cast<const StandInFilePage*>(filePage)->type;
}

void updateFileSaveView(QWidget*) {}

void refreshFileTreeView(QWidget*) {}

void redrawFileTreeView(QWidget*) {}

void redrawContentItemListView(QWidget*) {}

} // namespace EditorPages
} // namespace PLOME_M
