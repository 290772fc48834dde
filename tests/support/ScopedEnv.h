// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmor::test {

// Variables of this process's environment set for the object's life (a test's, a fixture's),
// for the libraries the test calls in-process (libjack, ALSA, a loaded module); what each was
// before, set or unset, is put back when it ends, also after a failed assertion. Not for
// tests that run threads reading the environment meanwhile: setenv is not thread-safe.
class ScopedEnv {
public:
    ScopedEnv() = default;
    // nullopt unsets the variable.
    ScopedEnv(const std::string& name, const std::optional<std::string>& value);
    explicit ScopedEnv(const std::map<std::string, std::string>& variables);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    // nullopt unsets the variable; a variable set twice gets back its value from before the first.
    void set(const std::string& name, const std::optional<std::string>& value);

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

} // namespace velmor::test
