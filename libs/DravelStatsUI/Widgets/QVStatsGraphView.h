#pragma once
// A graph view of the statistics window: shows the image last drawn into its graph layer,
// scaled to the view (the layer is drawn at the screen's backing scale). The interface file
// names it as the class "QVStatsGraphView". Main thread.
#include <DravelStatsUI/QVStatsImage.h>

#include <QImage>
#include <QWidget>

class QVStatsGraphView final : public QWidget {
public:
    explicit QVStatsGraphView(QWidget* parent = nullptr);

    // Copies the pixels and repaints.
    void setContents(const QVStatsImage& image);
    const QImage& contents() const { return contents_; }

    // Makes the interface loader build this class; once per process is enough.
    static void registerClass();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage contents_;
};
