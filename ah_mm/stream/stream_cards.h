// The handler's stream cards: one per STRM line whose card is present and enabled for a bus,
// each listening to the lowest bus its CARD line enables. The main thread opens them before the
// buses start, posts the title of every cart that starts, prints what the cards have to say
// and sums what they dropped.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ah_mm/handler/config.h"
#include "ah_mm/stream/stream_card.h"
#include "tasklib/cart_entry.h"

namespace ah_mm {

// A cart's text as listeners' players are given it: UTF-8 (text that is not is taken as
// Latin-1, as older libraries wrote it), without control bytes, which could break the lines
// the server builds around it, and with a blank into "';", which ends an ICY title.
std::string ListenerText(std::string_view field);

class StreamCards {
 public:
  ~StreamCards() { Stop(); }
  // Reads the passwords, opens the cards and gives them to their buses; the console says why a
  // card does not open. Called before the engine starts.
  void Open(const HandlerConfig& config, Engine& engine);
  // Starts the senders.
  void Start();
  // Ends the senders; called once the buses have stopped.
  void Stop();
  // Whether a stream card listens to the bus (it then runs on the station clock even without a
  // sound card of its own).
  bool Serve(int bus) const;
  // The cue of a cart that starts: its title posted for the cards, or 0 when there are no cards
  // or listeners are not told of the cart (a note, a group flagged GI_NO_WEBPOST, a title
  // starting with two asterisks).
  uint32_t Cue(const CartEntry& cart);
  // Prints the cards' console lines (main thread).
  void Report();
  // Milliseconds of air the cards did not send, over all cards.
  uint32_t DroppedMs() const;

 private:
  std::vector<std::unique_ptr<StreamCard>> cards_;
  std::vector<int> buses_;  // of each card
  std::shared_ptr<TitleBoard> titles_ = std::make_shared<TitleBoard>();
  int rate_ = 48000;
  bool started_ = false;
};

}  // namespace ah_mm
