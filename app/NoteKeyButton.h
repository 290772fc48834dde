// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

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
    // Shown pressed while a MIDI keyboard holds the key's note, whatever the mouse does.
    void setHeld(bool held);
    bool held() const { return held_; }

signals:
    // The key is played: once for each click, by the mouse or by Space.
    void struck();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    const NoteKey& key_;
    bool releasedByMouse_ = false;
    bool held_ = false;
};

} // namespace velmor
