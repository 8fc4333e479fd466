#pragma once

// What every UserDefaults must do, run against the simulated defaults and the INI file.
// Include in one source file of a test program, then instantiate with a traits type that has
//   Traits();                                             a fresh, empty store
//   std::unique_ptr<UserDefaults> open();                 one launch of the program
//   void storeWrongTypes();  puts under "text" a value that is no text and under "flag" a
//                            value that is no flag, as another tool might

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/UserDefaults.hpp"

namespace plim::contracts {

template <class Traits>
class UserDefaultsContract : public ::testing::Test {
protected:
    void registerBoth(UserDefaults& defaults) {
        defaults.registerDefaults({{"text", std::string("registered")}, {"flag", true}});
    }
    Traits traits;
};

TYPED_TEST_SUITE_P(UserDefaultsContract);

TYPED_TEST_P(UserDefaultsContract, RegisteredValuesAnswerMissingKeysAndAreNeverStored) {
    {
        auto defaults = this->traits.open();
        EXPECT_EQ(defaults->stringForKey("text"), std::nullopt);
        EXPECT_FALSE(defaults->boolForKey("flag"));
        this->registerBoth(*defaults);
        EXPECT_EQ(defaults->stringForKey("text"), "registered");
        EXPECT_TRUE(defaults->boolForKey("flag"));
        defaults->registerDefaults({{"text", std::string("later")}});
        EXPECT_EQ(defaults->stringForKey("text"), "later");
        EXPECT_TRUE(defaults->boolForKey("flag"));
    }
    auto relaunched = this->traits.open();
    EXPECT_EQ(relaunched->stringForKey("text"), std::nullopt);
    EXPECT_FALSE(relaunched->boolForKey("flag"));
}

TYPED_TEST_P(UserDefaultsContract, StoredValuesWinAndOutliveTheProcess) {
    const std::string awkward = " https://h\xC3\xA9.test/a, b;c=\"d\" @x\\y [z] # ";
    {
        auto defaults = this->traits.open();
        this->registerBoth(*defaults);
        defaults->setString("text", awkward);
        defaults->setBool("flag", false);
        EXPECT_EQ(defaults->stringForKey("text"), awkward);
        EXPECT_FALSE(defaults->boolForKey("flag"));
    }
    auto relaunched = this->traits.open();
    this->registerBoth(*relaunched);
    EXPECT_EQ(relaunched->stringForKey("text"), awkward);
    EXPECT_FALSE(relaunched->boolForKey("flag"));
    relaunched->setString("text", "");
    EXPECT_EQ(this->traits.open()->stringForKey("text"), "");
}

TYPED_TEST_P(UserDefaultsContract, AStoredValueOfTheWrongTypeReadsAsTheDefault) {
    this->traits.storeWrongTypes();
    auto defaults = this->traits.open();
    EXPECT_EQ(defaults->stringForKey("text"), std::nullopt);
    this->registerBoth(*defaults);
    EXPECT_EQ(defaults->stringForKey("text"), "registered");
    EXPECT_TRUE(defaults->boolForKey("flag"));
    defaults->registerDefaults({{"flag", false}});
    EXPECT_FALSE(defaults->boolForKey("flag"));
}

REGISTER_TYPED_TEST_SUITE_P(UserDefaultsContract,
                            RegisteredValuesAnswerMissingKeysAndAreNeverStored,
                            StoredValuesWinAndOutliveTheProcess,
                            AStoredValueOfTheWrongTypeReadsAsTheDefault);

}  // namespace plim::contracts
