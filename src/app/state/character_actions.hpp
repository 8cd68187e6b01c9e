// The Characters page's roster changes: what its cards and its retirement panel queue.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace loader::app {

// The roster changes the cards and the retirement panel ask for, run by the dispatcher after
// the frame. Failures land in the view's `roster_error`; what is changed is saved at once.
namespace character_action {
// "Use character".
struct Use {
  std::string id;
  bool operator==(const Use&) const = default;
};
// "Play character": selected, then played in the realm (or solo).
struct Play {
  std::string id;
  bool operator==(const Play&) const = default;
};
// "Apply current cape": the cape worn in the wardrobe now.
struct ApplyCape {
  std::string id;
  bool operator==(const ApplyCape&) const = default;
};
// "Permanently retire".
struct Retire {
  std::string id;
  bool operator==(const Retire&) const = default;
};
}  // namespace character_action
using CharacterAction = std::variant<character_action::Use, character_action::Play,
                                     character_action::ApplyCape, character_action::Retire>;

}  // namespace loader::app
