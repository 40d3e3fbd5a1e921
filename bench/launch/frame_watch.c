/* Watches the X screen for the launch benchmark: grabs the root window about
 * every 10 ms until the stop file exists (or the time limit passes) and
 * writes each frame that differs from the one before as a half-size 8-bit
 * grey PGM named after its wall-clock time in microseconds, so the script
 * can compare the frames with the log lines of the program.
 *
 *   corvane_frame_watch <output folder> <stop file> <limit in seconds>
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int64_t now_us(void) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s <output folder> <stop file> <limit in seconds>\n", argv[0]);
        return 2;
    }
    Display* d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "no X display\n");
        return 1;
    }
    Window root = DefaultRootWindow(d);
    XWindowAttributes a;
    XGetWindowAttributes(d, root, &a);
    const int w = a.width / 2, h = a.height / 2;
    unsigned char* grey = malloc((size_t)w * h);
    unsigned char* last = calloc((size_t)w * h, 1);
    const int64_t until = now_us() + (int64_t)atof(argv[3]) * 1000000;
    int frames = 0, written = 0;
    while (now_us() < until && access(argv[2], F_OK) != 0) {
        const int64_t at = now_us();
        XImage* img = XGetImage(d, root, 0, 0, (unsigned)a.width, (unsigned)a.height, AllPlanes, ZPixmap);
        if (!img) break;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const unsigned long p = XGetPixel(img, 2 * x, 2 * y);
                const unsigned r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
                grey[(size_t)y * w + x] = (unsigned char)((r * 77 + g * 150 + b * 29) >> 8);
            }
        XDestroyImage(img);
        ++frames;
        if (written == 0 || memcmp(grey, last, (size_t)w * h) != 0) {
            char name[4096];
            snprintf(name, sizeof name, "%s/%lld.pgm", argv[1], (long long)at);
            FILE* f = fopen(name, "wb");
            if (f) {
                fprintf(f, "P5\n%d %d\n255\n", w, h);
                fwrite(grey, 1, (size_t)w * h, f);
                fclose(f);
            }
            memcpy(last, grey, (size_t)w * h);
            ++written;
        }
        const int64_t spent = now_us() - at;
        if (spent < 10000) usleep((useconds_t)(10000 - spent));
    }
    printf("%d frames grabbed, %d written\n", frames, written);
    free(grey);
    free(last);
    XCloseDisplay(d);
    return 0;
}
