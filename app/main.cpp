// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/CommandLine.h"
#include "app/StartProgram.h"

#include <QApplication>

int main(int argc, char** argv) {
    // --help, --version and a mistake are answered before anything starts: no display, no
    // MIDI ports, no synthesizer.
    const velmor::CommandLine command = velmor::parseCommandLine(argc, argv);
    if (command.reply)
        return velmor::printReply(*command.reply);
    velmor::Program program;
    velmor::startProgram(program, command.options);
    if (program.status)
        return *program.status;
    return QApplication::exec();
}
