#pragma once

#include <QLabel>

// A plain label that acts as a link: it looks like any other label and reports a left click.
class LinkLabel : public QLabel
{
    Q_OBJECT

public:
    using QLabel::QLabel;

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};
