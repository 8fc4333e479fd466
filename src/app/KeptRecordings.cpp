/*
 * Deletes every stored recording after the first `limit` the store lists.
 */
#include "app/KeptRecordings.hpp"

namespace plim {

void keepOnlyNewest(RecordingStore& store, std::size_t limit) {
    const auto kept = store.list();
    for (std::size_t i = limit; i < kept.size(); ++i) store.remove(kept[i]);
}

}  // namespace plim
