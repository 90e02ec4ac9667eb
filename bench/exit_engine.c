/* The engine of the whole-run benchmark: a GUI program that ends at once. Its exit
   code is one that no launcher failure gives, so that a run that returns it shows the
   engine was started and waited for. The benchmark pads the file behind its image to
   the engine size it measures. */
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR tail, int show) {
  (void)instance; (void)previous; (void)tail; (void)show;
  return 7;
}
