#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

// Stands in for the browser and every other handler of addresses: while it lives, remembers each
// address of the given schemes that the desktop was asked to open, and opens none.
class OpenedUrls : public QObject
{
    Q_OBJECT

public:
    explicit OpenedUrls(const QStringList& schemes);
    ~OpenedUrls() override;

    QList<QUrl> opened;

public slots:
    void handle(const QUrl& url);

private:
    QStringList schemes_;
};
