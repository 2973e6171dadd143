// The tiles of the Import page: one song or one pattern of the instrument each. They paint
// themselves and know nothing of the model; the page fills, shows and hides them.
#pragma once

#include <QLabel>
#include <QPixmap>
#include <QRect>
#include <QWidget>

namespace PLOME_M {

// A song: its numbered name (the label's text, painted as plain text), the arpeggio
// recording state and a drag handle.
class SongItemWidget : public QLabel
{
    Q_OBJECT

public:
    explicit SongItemWidget(QWidget* parent);

    void setArpRecState(bool state);
    bool arpRecState() const { return m_arpRecState; }

    // The part of the arpeggio image shown for a state: the lower half for true.
    static QRect arpIconSourceRect(const QPixmap& icon, bool state);
    // The text as painted in a tile of width w: cut with an ellipsis at w - 59 pixels.
    QString displayedText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_dragIcon;
    QPixmap m_arpIcon;
    bool m_arpRecState = true;
};

// A pattern: its numbered name and eight scene boxes, greyed where the scene cannot be
// imported; the box under a press is highlighted.
class PatternItemWidget : public QWidget
{
    Q_OBJECT

public:
    static constexpr unsigned char NoScene = 255;
    static constexpr int SceneCount = 8;

    explicit PatternItemWidget(QWidget* parent);

    void setName(const QString& name);
    void setImportableScenes(unsigned char mask);
    void setHighlightedSceneIndex(unsigned char index);

    const QString& name() const { return m_name; }
    unsigned char importableScenes() const { return m_importableScenes; }
    unsigned char highlightedSceneIndex() const { return m_highlightedScene; }

    // The importable scene whose box holds point (tile coordinates, edges included);
    // NoScene when none does.
    unsigned char sceneIndexAtPoint(const QPoint& point) const;
    bool isSceneImportable(unsigned char index) const;
    static int sceneLeft(unsigned char index) { return 12 + 29 * index; }
    // The name as painted: cut with an ellipsis at w - 24 pixels.
    QString displayedName() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_dragIcon;
    QPixmap m_dragIconGrayout;
    QString m_name;
    unsigned char m_importableScenes = 0;
    unsigned char m_highlightedScene = NoScene;
};

} // namespace PLOME_M
