/*
 * Draws random UUIDs with boost's generator and writes them as text. The 16 bytes are copied in
 * order into and out of a boost uuid, so the text shows them in stored order.
 */
#include "core/Uuid.hpp"

#include <algorithm>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cctype>

namespace plim {

Uuid Uuid::random() {
    // One generator per thread: boost's generator is not thread-safe and seeding is costly.
    thread_local boost::uuids::random_generator generator;
    const boost::uuids::uuid drawn = generator();
    Uuid result;
    std::copy(drawn.begin(), drawn.end(), result.bytes_.begin());
    return result;
}

std::string Uuid::uuidString() const {
    boost::uuids::uuid value{};
    std::copy(bytes_.begin(), bytes_.end(), value.begin());
    std::string text = boost::uuids::to_string(value);
    // boost writes hex digits in lower case. Each character is raised to upper case, and toupper
    // leaves the hyphens as they are.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

}  // namespace plim
