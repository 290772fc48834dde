#pragma once

#include "keys/NoteKeys.h"

#include <QAbstractButton>

namespace velmor {

// A note key: a push button whose face is painted in the key's own colour, with the
// ordinary raised and pressed bevel and focus mark.
class NoteKeyButton : public QAbstractButton {
    Q_OBJECT
public:
    NoteKeyButton(const NoteKey& key, QWidget* parent);

    const NoteKey& key() const { return key_; }
    QColor faceColour() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const NoteKey& key_;
};

} // namespace velmor
