// core/show/store.h: cards kept with their session, and the picture formats
// they accept. A card is `sessions/<session id>/shows/<card id>.json`, written
// owner-only through a hidden temporary renamed into place, so a reader never
// sees half a card. Any thread; cards never share a file since every card has
// its own id.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/proto/show.h"
#include "core/result.h"

namespace vault {
struct SecretIndex;
}

namespace show {

// A picture's format ("png", "gif", "webp" or "jpg") and size in pixels.
struct ImageSize {
  std::string ext;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ImageSize&) const = default;
};
// Read from the header bytes of a PNG, GIF, WebP or JPEG; none for anything
// else or too few bytes.
std::optional<ImageSize> image_size(std::string_view bytes);

// `sessions/<session id>/shows`; nothing is created.
std::filesystem::path shows_dir(std::string_view session_id);

// A picture file of the folder by its plain name; none for an empty name, a
// name holding "/" or one starting with "." (hidden and temporary files).
std::optional<std::filesystem::path> file_path(std::string_view session_id, std::string_view name);

// Writes the card as JSON (`id`, `at`, `title`, `caption`, `body`). Fails with
// "invalid card id" for an id that is empty, over 40 characters or not ASCII
// letters and digits, or with the file's error.
Status save_card(std::string_view session_id, const Show& card);

// The card stored under `card_id`; none for a bad id or a file that is
// missing or not a card.
std::optional<Show> load_card(std::string_view session_id, std::string_view card_id);

// Every readable card of the session, oldest first (by `at`, ties in folder
// order); temporary and broken files are passed over.
std::vector<Show> list_cards(std::string_view session_id);

// The card with every stored secret in its texts (title, caption, cells,
// diagram code, comparison texts) replaced by the mask. On failure the card
// is left as it was and must not be kept.
Status mask_card(const vault::SecretIndex& index, Show& card);

}  // namespace show
