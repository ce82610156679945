// The smallest common ground of the window's parts: a named object owned by another and freed with it. Qt's
// parent/child ownership does the freeing; `Name` is the object's name.
#pragma once

#include <QObject>
#include <QString>

class TComponent : public QObject {
    Q_OBJECT
public:
    explicit TComponent(QObject *owner = nullptr) : QObject(owner) {}
    QString Name() const { return objectName(); }
    void setName(const QString &name) { setObjectName(name); }
};
