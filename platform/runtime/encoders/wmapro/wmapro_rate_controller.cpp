#include "wmapro_rate_controller.h"

#include <algorithm>
#include <cmath>

namespace wmapro {

namespace {

// How much of the distance to the schedule one frame makes up (measured on
// music: 0.3 and 1.0 each lose about 0.15 dB SNR at 128 kbit/s; holding the
// step steady within half a packet lost 1.8 dB).
constexpr double kCatchUp = 0.6;

}  // namespace

RateController::RateController(int payloadBits, int framesPerPacket, int lengthFieldBits)
    : payload(payloadBits), lengthBits(lengthFieldBits), share(double(payloadBits) / framesPerPacket) {}

bool RateController::ShouldStartPacket() const {
    const int64_t packet = position / payload;
    const int64_t due = int64_t(std::floor(double(frames) * share / payload));
    return packet < due && packetHasFrameStart && position % payload != 0;
}

int RateController::MaxBody() const {
    // Half a payload: the packetiser can then always end the stream cleanly.
    return payload / 2 - lengthBits - 1;
}

int RateController::BodyBudget() const {
    const double behind = double(frames) * share - double(position);
    const double budget = share + kCatchUp * behind - lengthBits - 1;
    return int(std::clamp(budget, share / 4, double(MaxBody())));
}

void RateController::Placed(int bodyBits, bool startedPacket) {
    if (startedPacket && position % payload != 0) position = (position / payload + 1) * payload;
    const int64_t start = position;
    position += bodyBits + lengthBits + 1;
    // Padding may only follow a frame that starts in the same packet.
    packetHasFrameStart = start / payload == position / payload;
    ++frames;
}

}  // namespace wmapro
