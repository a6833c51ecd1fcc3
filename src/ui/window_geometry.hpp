#pragma once

namespace zefora {

// The progress window's outer size in pixels, frame and caption included.
inline constexpr int kWindowWidth = 460;
inline constexpr int kWindowHeight = 170;

// Where a window of `size` starts so that it stands centred on a screen of
// `screen`: (screen − size) / 2 in signed arithmetic, rounded toward zero, so
// a screen narrower than the window gives 0 or a negative position.
constexpr int centred_position(int screen, int size) {
  return (screen - size) / 2;
}

}  // namespace zefora
