// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/MainWindow.h"

#include "accompaniment/Tempo.h"
#include "app/Icon.h"
#include "app/Layout.h"
#include "app/NoteKeyButton.h"
#include "keys/KeyMap.h"
#include "sound/NoteMessage.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHash>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

namespace velmor {
namespace {

QString qstr(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QRect pixelRect(int left, int top, int width, int height) {
    return {pixels(left), pixels(top), pixels(width), pixels(height)};
}

QFont fontFor(FontSpec spec) {
    if (spec == FontSpec::Default) {
        // Set in full, so that a control marked "default" does not take up its frame's font.
        QFont font = QApplication::font();
        font.setResolveMask(QFont::AllPropertiesResolved);
        return font;
    }
    QFont font(QStringLiteral("Times New Roman"));
    font.setPointSizeF(spec == FontSpec::Times975BoldItalic ? 9.75 : 9.0);
    font.setWeight(spec == FontSpec::Times9Bold || spec == FontSpec::Times975BoldItalic
                       ? QFont::Bold
                       : QFont::Normal);
    font.setItalic(spec == FontSpec::Times9Italic || spec == FontSpec::Times975BoldItalic);
    return font;
}

// What a screen reader says for a caption: without its access-key mark, and a caption
// spaced out letter by letter ("E X I T") as the word it spells, not as four letters.
QString spokenCaption(std::string_view caption) {
    QString text = qstr(caption).remove(QLatin1Char('&'));
    const QStringList parts = text.split(QLatin1Char(' '));
    const bool spacedOut =
        parts.size() > 1 && std::all_of(parts.begin(), parts.end(), [](const QString& part) {
            return part.size() == 1 && part.front().isLetter();
        });
    return spacedOut ? parts.join(QString()) : text;
}

// A typed character, as a key-press handler sees one: what the key produces without Ctrl,
// Alt or Meta held (those chords are commands, not text), one character at a time.
std::optional<char32_t> typedCharacter(const QKeyEvent& event) {
    if (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return std::nullopt;
    const QList<uint> text = event.text().toUcs4();
    if (text.size() != 1)
        return std::nullopt;
    return static_cast<char32_t>(text.front());
}

// The window as an assistive technology sees it: a frame, which a screen reader announces by
// its title when it opens. The toolkit gives a top-level widget of its own class the role of
// a plain client area (a "filler" on the accessibility bus), which it does not announce.
QAccessibleInterface* accessibleWindow(const QString& className, QObject* object) {
    if (className != QLatin1String(MainWindow::staticMetaObject.className()))
        return nullptr;
    auto* widget = qobject_cast<QWidget*>(object);
    return widget ? new QAccessibleWidget(widget, QAccessible::Window) : nullptr;
}

const QString kClosingText = QStringLiteral("Last Modified 25 May, 2000   \r\n\r\n"
                                            "VELMOR: a keyboard and accompaniment to play by.");
const QString kMidiUnavailable = QStringLiteral("You can't use MIDI-source");

} // namespace

MainWindow::MainWindow(Sound& sound, Platform& platform) : sound_(sound), platform_(platform) {
    static const bool accessibleWindowInstalled = [] {
        QAccessible::installFactory(accessibleWindow);
        return true;
    }();
    (void)accessibleWindowInstalled;
    setObjectName(QStringLiteral("VELMOR"));
    setWindowTitle(QStringLiteral("VELMOR"));
    setWindowIcon(velmorIcon());
    setGeometry(pixels(kWindowLeft), pixels(kWindowTop), pixels(kClientWidth),
                pixels(kClientHeight));
    // The controls stand at fixed places; the window keeps its size.
    setFixedSize(pixels(kClientWidth), pixels(kClientHeight));

    createControls();
    applyStackingOrder();
    applyTabOrder();
    connectEvents();
    cmdexit_->setFocus();

    // Key preview: every key press for this window passes through eventFilter first.
    qApp->installEventFilter(this);
}

MainWindow::~MainWindow() = default;

void MainWindow::createControls() {
    for (std::size_t i = 0; i < kNoteKeys.size(); ++i) {
        const NoteKey& key = kNoteKeys[i];
        keys_[i] = new NoteKeyButton(key, this);
        keys_[i]->setGeometry(pixelRect(key.left, key.top, keyWidth(key), keyHeight(key)));
    }

    QHash<QString, QWidget*> byName;
    for (const ControlSpec& spec : kControls) {
        QWidget* parent = spec.container.empty() ? this : byName.value(qstr(spec.container));
        QWidget* widget = nullptr;
        switch (spec.kind) {
        case ControlKind::Frame: {
            auto* frame = new QGroupBox(qstr(spec.caption), parent);
            frame->setFocusPolicy(Qt::NoFocus);
            widget = frame;
            break;
        }
        case ControlKind::Option:
            widget = new QRadioButton(qstr(spec.caption), parent);
            widget->setAccessibleName(spokenCaption(spec.caption));
            widget->setAccessibleDescription(qstr(spokenWords(spec.caption)));
            break;
        case ControlKind::Button:
            widget = new QPushButton(qstr(spec.caption), parent);
            widget->setAccessibleName(spokenCaption(spec.caption));
            break;
        case ControlKind::ScrollBar:
            widget = new QScrollBar(Qt::Horizontal, parent);
            // The tempo controls have no caption: they are named for what they set.
            widget->setAccessibleName(QStringLiteral("Tempo"));
            break;
        case ControlKind::TextBox:
            widget = new QLineEdit(parent);
            widget->setAccessibleName(QStringLiteral("Tempo value"));
            break;
        }
        widget->setObjectName(qstr(spec.name));
        widget->setGeometry(pixelRect(spec.left, spec.top, spec.width, spec.height));
        widget->setFont(fontFor(spec.font));
        byName.insert(widget->objectName(), widget);
    }

    for (std::size_t i = 0; i < kChordTable.size(); ++i)
        chordOptions_[i] = qobject_cast<QRadioButton*>(byName.value(qstr(kChordTable[i].name)));
    for (std::size_t i = 0; i < optPerformance_.size(); ++i)
        optPerformance_[i] = qobject_cast<QRadioButton*>(byName.value(qstr(kPerformanceNames[i])));
    optSharp_ = qobject_cast<QRadioButton*>(byName.value(QStringLiteral("optSharp")));
    optStandard_ = qobject_cast<QRadioButton*>(byName.value(QStringLiteral("optStandard")));
    optFlat_ = qobject_cast<QRadioButton*>(byName.value(QStringLiteral("optFlat")));
    HScroll1_ = qobject_cast<QScrollBar*>(byName.value(QStringLiteral("HScroll1")));
    txtScroll_ = qobject_cast<QLineEdit*>(byName.value(QStringLiteral("txtScroll")));
    cmdMelodyStart_ = qobject_cast<QPushButton*>(byName.value(QStringLiteral("cmdMelodyStart")));
    cmdMelodyEnd_ = qobject_cast<QPushButton*>(byName.value(QStringLiteral("cmdMelodyEnd")));
    cmdexit_ = qobject_cast<QPushButton*>(byName.value(QStringLiteral("cmdexit")));

    HScroll1_->setRange(kScrollMin, kScrollMax);
    HScroll1_->setValue(0);
    HScroll1_->setSingleStep(1);
    HScroll1_->setPageStep(1);
    // The change is handled where the thumb is let go, not at every place it passes.
    HScroll1_->setTracking(false);
    HScroll1_->setFocusPolicy(Qt::StrongFocus);

    optStandard_->setChecked(true);
}

void MainWindow::applyStackingOrder() {
    std::vector<std::pair<int, QWidget*>> ranked;
    for (std::size_t i = 0; i < kNoteKeys.size(); ++i)
        ranked.emplace_back(kKeyStackBase + kNoteKeys[i].stackRank, keys_[i]);
    for (const ControlSpec& spec : kControls)
        ranked.emplace_back(spec.stackRank, findChild<QWidget*>(qstr(spec.name)));
    // Raised from the bottom up, so that the topmost control is raised last.
    std::sort(ranked.begin(), ranked.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [rank, widget] : ranked)
        widget->raise();
}

void MainWindow::applyTabOrder() {
    std::vector<std::pair<int, QWidget*>> stops;
    for (std::size_t i = 0; i < kNoteKeys.size(); ++i)
        stops.emplace_back(kNoteKeys[i].tabIndex, keys_[i]);
    for (const ControlSpec& spec : kControls)
        if (spec.kind != ControlKind::Frame)
            stops.emplace_back(spec.tabIndex, findChild<QWidget*>(qstr(spec.name)));
    std::sort(stops.begin(), stops.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 1; i < stops.size(); ++i)
        QWidget::setTabOrder(stops[i - 1].second, stops[i].second);
    for (const auto& [index, widget] : stops)
        tabStops_.push_back(widget);
}

bool MainWindow::moveFocusByTab(QWidget* from, bool forward) {
    // Every option button is a stop of its own, also the unselected ones of a group,
    // which the toolkit's own Tab handling would pass over.
    const auto at = std::find(tabStops_.begin(), tabStops_.end(), from);
    if (at == tabStops_.end())
        return false;
    const auto count = static_cast<std::ptrdiff_t>(tabStops_.size());
    const std::ptrdiff_t next = ((at - tabStops_.begin()) + (forward ? 1 : count - 1)) % count;
    tabStops_[static_cast<std::size_t>(next)]->setFocus(forward ? Qt::TabFocusReason
                                                                : Qt::BacktabFocusReason);
    return true;
}

void MainWindow::connectEvents() {
    for (NoteKeyButton* key : keys_)
        connect(key, &NoteKeyButton::struck, this,
                [this, key] { sound_.PlayNote(key->key().offset); });
    for (QRadioButton* option : chordOptions_)
        connect(option, &QAbstractButton::toggled, this, [this](bool selected) {
            if (selected)
                optChord_Click();
        });
    for (std::size_t i = 0; i < optPerformance_.size(); ++i)
        connect(optPerformance_[i], &QAbstractButton::toggled, this, [this, i](bool selected) {
            if (selected)
                optPerformance_Click(static_cast<std::int16_t>(i));
        });
    connect(HScroll1_, &QScrollBar::valueChanged, this, &MainWindow::HScroll1_Change);
    connect(txtScroll_, &QLineEdit::textChanged, this, &MainWindow::txtScroll_Change);
    connect(cmdMelodyStart_, &QPushButton::clicked, this, &MainWindow::cmdMelodyStart_Click);
    connect(cmdMelodyEnd_, &QPushButton::clicked, this, &MainWindow::cmdMelodyEnd_Click);
    connect(cmdexit_, &QPushButton::clicked, this, &MainWindow::cmdexit_Click);
    connect(&timer1_, &WindowTimer::tick, this, &MainWindow::Timer1_Timer);
}

bool MainWindow::Form_Load() {
    const std::int16_t count = sound_.deviceCount();
    if (count == 0) {
        platform_.beep();
        platform_.messageBox(kMidiUnavailable.toStdString(), BoxStyle::Plain, "");
        return true;
    }
    const std::int32_t device = static_cast<std::int16_t>(count - 1);
    if (!sound_.open(device)) {
        platform_.messageBox(kMidiUnavailable.toStdString(), BoxStyle::Plain, "");
        ended_ = true;
        // The output chosen cannot be played to: the run failed.
        platform_.endProgram(EXIT_FAILURE);
        return false;
    }
    InitTempoControl();
    return true;
}

void MainWindow::Form_Unload(std::int16_t& /*cancel*/) {
    if (ended_ || ending_)
        return;
    ending_ = true;
    silenceAndClose();
    platform_.messageBox(kClosingText.toStdString(), BoxStyle::Information, "VELMOR");
    ended_ = true;
    platform_.endProgram(EXIT_SUCCESS);
}

void MainWindow::endOnSignal() {
    if (ended_ || ending_)
        return;
    ending_ = true;
    silenceAndClose();
    ended_ = true;
}

void MainWindow::silenceAndClose() {
    // Nothing from a MIDI keyboard may follow the reset.
    if (keyboard_)
        keyboard_->stop();
    sound_.resetAndClose();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    std::int16_t cancel = 0;
    Form_Unload(cancel);
    event->accept();
}

void MainWindow::cmdexit_Click() {
    std::int16_t cancel = 0;
    Form_Unload(cancel);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && !ended_) {
        // A key press travels up from the focused control to its parents; it is handled once,
        // where it first arrives, and then goes on unchanged.
        QWidget* focus = QApplication::focusWidget();
        QWidget* first = focus && focus->window() == this ? focus : this;
        if (watched == first) {
            const auto& key = *static_cast<QKeyEvent*>(event);
            const bool plain = !(key.modifiers() & (Qt::ControlModifier | Qt::AltModifier));
            if (plain && (key.key() == Qt::Key_Tab || key.key() == Qt::Key_Backtab))
                return moveFocusByTab(first, key.key() == Qt::Key_Tab &&
                                                 !(key.modifiers() & Qt::ShiftModifier));
            if (const auto character = typedCharacter(key))
                Form_KeyPress(*character);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::Form_KeyPress(char32_t keyAscii) {
    if (const auto offset = keyMapOffset(keyAscii))
        sound_.PlayNote(*offset);
}

void MainWindow::playFrom(std::unique_ptr<MidiInput> input, int split, bool syncStart) {
    if (keyboard_ || !input)
        return;
    keyboard_ = new MidiKeyboard(*this, sound_, std::move(input), split, this);
    syncStart_ = syncStart;
}

void MainWindow::showKeyHeld(int note, bool held) {
    const int index = note - (kMiddleC + kNoteKeys.front().offset);
    if (index >= 0 && index < static_cast<int>(keys_.size()))
        keys_[static_cast<std::size_t>(index)]->setHeld(held);
}

void MainWindow::applyChord(const ChordChoice& choice) {
    if (ended_ || choice.chord >= chordOptions_.size())
        return;
    // As the mouse would: the chord option (which sets Standard when it becomes selected),
    // then the tone option, also Standard, so that a chord option already selected under
    // Sharp or Flat plays as the keys asked.
    chordOptions_[choice.chord]->click();
    QRadioButton* tone = choice.tone == Tone::Sharp  ? optSharp_
                         : choice.tone == Tone::Flat ? optFlat_
                                                     : optStandard_;
    tone->click();
    // Sync Start: the chord starts the accompaniment, which plays it from its first step.
    if (std::exchange(syncStart_, false) && !timer1_.ticking())
        cmdMelodyStart_->click();
}

void MainWindow::startStopFromKeyboard(bool start) {
    if (!ended_)
        (start ? cmdMelodyStart_ : cmdMelodyEnd_)->click();
}

void MainWindow::paintEvent(QPaintEvent*) {
    // One row of window pixels, filled rather than stroked: a one-pixel pen at a scale of two
    // would straddle the row and land half a pixel high.
    QPainter painter(this);
    painter.fillRect(QRect(0, pixels(kLine1Y), pixels(kClientWidth), 1), QColor(255, 0, 255));
}

void MainWindow::InitTempoControl() {
    const std::int16_t max = static_cast<std::int16_t>(HScroll1_->maximum());
    HScroll1_->setValue(presetPosition(kStartupPresetPerMille, max));
    HScroll1_->setPageStep(kTempoLargeChange);
    HScroll1_->setSingleStep(kTempoSmallChange);
    accompaniment_.stepIndex = 1;
}

void MainWindow::HScroll1_Change() {
    accompaniment_.ComputeTickInterval(*this);
    txtScroll_->setText(QString::number(accompaniment_.tickInterval));
}

void MainWindow::txtScroll_Change() {
    accompaniment_.ComputeTickInterval(*this);
}

void MainWindow::optPerformance_Click(std::int16_t index) {
    const std::int16_t max = static_cast<std::int16_t>(HScroll1_->maximum());
    HScroll1_->setValue(presetPosition(stylePresetPerMille(index), max));
    accompaniment_.stepIndex = 1;
}

void MainWindow::optChord_Click() {
    optStandard_->setChecked(true);
}

void MainWindow::cmdMelodyStart_Click() {
    timer1_.setEnabled(true);
    timer1_.setInterval(kStartPeriodMs);
    accompaniment_.stepIndex = 1;
}

void MainWindow::cmdMelodyEnd_Click() {
    timer1_.setInterval(0);
    timer1_.setEnabled(false);
}

void MainWindow::Timer1_Timer() {
    if (ended_)
        return;
    // The step plays the chord the keyboard's left hand holds by now; a Stop the keyboard sent
    // before it ends the accompaniment without this step.
    if (keyboard_) {
        const bool ticking = timer1_.ticking();
        keyboard_->step(InputClock::now());
        if (ticking && !timer1_.ticking())
            return;
    }
    accompaniment_.tick(*this);
}

std::int16_t MainWindow::scrollMax() const {
    return static_cast<std::int16_t>(HScroll1_->maximum());
}

std::int16_t MainWindow::scrollValue() const {
    return static_cast<std::int16_t>(HScroll1_->value());
}

std::optional<std::size_t> MainWindow::selectedChord() const {
    for (std::size_t i = 0; i < chordOptions_.size(); ++i)
        if (chordOptions_[i]->isChecked())
            return i;
    return std::nullopt;
}

Tone MainWindow::selectedTone() const {
    if (optFlat_->isChecked())
        return Tone::Flat;
    if (optSharp_->isChecked())
        return Tone::Sharp;
    return Tone::Standard;
}

std::optional<int> MainWindow::selectedStyle() const {
    for (std::size_t i = 0; i < optPerformance_.size(); ++i)
        if (optPerformance_[i]->isChecked())
            return static_cast<int>(i);
    return std::nullopt;
}

void MainWindow::setTimerPeriod(std::int16_t milliseconds) {
    timer1_.setInterval(milliseconds);
}

void MainWindow::PlayNote(std::int16_t noteOffset) {
    // The tick's own note: the chord and step length it plays from go with it.
    if (marks_) {
        if (const auto chord = selectedChord())
            marks_->chord(chordName(*chord, selectedTone()));
        marks_->stepLength(accompaniment_.tickInterval);
    }
    sound_.PlayNote(noteOffset);
}

} // namespace velmor
