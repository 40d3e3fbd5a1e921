// Every test of a binary runs in one process: what one test sets process-wide
// is put back before the next one starts, so no test depends on the order.
#include <gtest/gtest.h>

#include "core/ui_language.h"

namespace {

class ProcessStateReset : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { velta::set_ui_language(velta::UiLanguage::French); }
};

const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ProcessStateReset);
    return true;
}();

}  // namespace
