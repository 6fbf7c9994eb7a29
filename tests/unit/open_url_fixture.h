// A launcher handed --open-url <link> on the fake platform (the OpenUrl
// fixture): the owner's two keys in the user's start-keys.pem, the program
// below /opt, and links signed with either key.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/launcher.h"
#include "fake/fake_platform.h"
#include "links/start_keys.h"
#include "links/used_links.h"
#include "unit/start_link_support.h"
#include "unit/temp_log.h"

namespace zwl {

namespace openurltest {

const char* const PROGRAM = "/usr/bin/zanfiroWebLauncher";

class OpenUrl : public TempLogTest {
protected:
    void SetUp() override {
        TempLogTest::SetUp();
        configure();
        writeKeys(userKeyFile(), startlinks::pemOf(keys.a.point) + startlinks::pemOf(keys.b.point));
    }

    // The fake platform's settings, again after a reset.
    void configure() {
        pointLogHere();
        fake::state().userConfigFolder = appData + "/config";
        fake::state().machineConfigFolder = appData + "/machine";
        fake::state().programFolders = {"/opt"};
    }

    std::string userKeyFile() const { return appData + "/config/zanfiro/start-keys.pem"; }
    std::string machineKeyFile() const { return appData + "/machine/zanfiro/start-keys.pem"; }
    std::string storePath() const { return appData + "/zanfiro/log/" + USED_LINKS_FILE; }

    static void writeKeys(const std::string& path, const std::string& pem) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << pem;
    }

    std::string link(const std::string& sub = "42", const std::string& jti = "abcdefghijklmnop0123",
                     const StartKey* key = nullptr) {
        if (!key) key = &keys.a;
        return "zanfiro-web-launcher://start?token=" +
               startlinks::sign(key->point, startlinks::header(key->kid), startlinks::claims(sub, jti));
    }

    static int open(const std::vector<std::string>& afterProgram) {
        std::vector<std::string> arguments = {PROGRAM};
        arguments.insert(arguments.end(), afterProgram.begin(), afterProgram.end());
        return launcherMain(arguments);
    }

    // The next link comes after the rate limit.
    static void later() { fake::state().monotonicMs += 3000; }

    startlinks::Keys keys;
};

}  // namespace openurltest

}  // namespace zwl
