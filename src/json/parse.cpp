/*
 * Reads one generic value, then lets finish() check the rest of the text.
 */
#include "json/parse.h"

#include "json/text_reader.h"

namespace velta::json {

Result<Value> parse(std::string_view text) {
    TextReader r(text);
    Value v;
    if (!r.read_value(v) || !r.finish()) return r.failure().error(text);
    return v;
}

}  // namespace velta::json
