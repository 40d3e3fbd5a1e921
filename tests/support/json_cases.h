#pragma once
// Table checks for records: every input is read straight from text and, once
// parsed, from the value both borrowed and owned; the three readings must
// give the same record or the same message (text adds the position).

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "json/convert.h"
#include "json/parse.h"

namespace velta::testing {

template <class T>
struct ReadCase {
    std::string input;
    std::optional<T> expected;  // none: the reading fails
    std::string error;          // message when read from a parsed value
    std::string text_error{};   // message from text when it differs (without position)
};

template <class T>
struct WriteCase {
    T record;
    std::string json;  // compact text, keys in declaration order
};

inline std::string without_position(const std::string& message) {
    const auto at = message.rfind(" at line ");
    return at == std::string::npos ? message : message.substr(0, at);
}

template <class T>
void check_reads(const std::vector<ReadCase<T>>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto text = json::from_text<T>(c.input);
        auto parsed = json::parse(c.input);
        ASSERT_TRUE(parsed.ok()) << parsed.error().inner();
        auto borrowed = json::from_value<T>(*parsed);
        auto owned = json::from_value<T>(json::Value(*parsed));
        if (c.expected) {
            ASSERT_TRUE(text.ok()) << text.error().inner();
            ASSERT_TRUE(borrowed.ok()) << borrowed.error().inner();
            ASSERT_TRUE(owned.ok()) << owned.error().inner();
            EXPECT_TRUE(*text == *c.expected);
            EXPECT_TRUE(*borrowed == *c.expected);
            EXPECT_TRUE(*owned == *c.expected);
            continue;
        }
        ASSERT_FALSE(text.ok());
        ASSERT_FALSE(borrowed.ok());
        ASSERT_FALSE(owned.ok());
        EXPECT_NE(text.error().inner().find(" at line "), std::string::npos);
        EXPECT_EQ(without_position(text.error().inner()), c.text_error.empty() ? c.error : c.text_error);
        EXPECT_EQ(borrowed.error().inner(), c.error);
        EXPECT_EQ(owned.error().inner(), c.error);
    }
}

template <class T>
void check_writes(const std::vector<WriteCase<T>>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(json::to_text(c.record), c.json);
        auto back = json::from_text<T>(c.json);
        ASSERT_TRUE(back.ok()) << c.json << ": " << back.error().inner();
        EXPECT_TRUE(*back == c.record) << c.json;
    }
}

}  // namespace velta::testing
