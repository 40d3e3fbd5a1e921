/* Watches the X screen for the launch benchmark: grabs the root window about
 * every 10 ms until the stop file exists (or the time limit passes) and
 * writes each frame that differs from the one before as a half-size 8-bit
 * grey PGM named after its wall-clock time in microseconds, so the script
 * can compare the frames with the log lines of the program.
 *
 * The grab goes through shared memory when the server offers it: a plain
 * XGetImage copies the whole screen through the socket, which on Xvfb costs
 * the server (and so the program being watched) several milliseconds a frame.
 *
 *   corvane_frame_watch <output folder> <stop file> <limit in seconds>
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

static int64_t now_us(void) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

static unsigned char luma(unsigned long p) {
    const unsigned r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
    return (unsigned char)((r * 77 + g * 150 + b * 29) >> 8);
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

    XShmSegmentInfo shm = {0};
    XImage* shared = NULL;
    if (XShmQueryExtension(d)) {
        shared = XShmCreateImage(d, a.visual, (unsigned)a.depth, ZPixmap, NULL, &shm, (unsigned)a.width,
                                 (unsigned)a.height);
        if (shared) {
            shm.shmid = shmget(IPC_PRIVATE, (size_t)shared->bytes_per_line * shared->height, IPC_CREAT | 0600);
            shm.shmaddr = shared->data = shm.shmid >= 0 ? shmat(shm.shmid, NULL, 0) : (char*)-1;
            shm.readOnly = False;
            if (shm.shmaddr == (char*)-1 || !XShmAttach(d, &shm)) {
                XDestroyImage(shared);
                shared = NULL;
            } else {
                XSync(d, False);
                shmctl(shm.shmid, IPC_RMID, NULL);  // freed once both sides detach
            }
        }
    }

    const int64_t until = now_us() + (int64_t)atof(argv[3]) * 1000000;
    int frames = 0, written = 0;
    while (now_us() < until && access(argv[2], F_OK) != 0) {
        const int64_t at = now_us();
        if (shared && shared->bits_per_pixel == 32) {
            if (!XShmGetImage(d, root, shared, 0, 0, AllPlanes)) break;
            for (int y = 0; y < h; ++y) {
                const uint32_t* line = (const uint32_t*)(shared->data + (size_t)(2 * y) * shared->bytes_per_line);
                for (int x = 0; x < w; ++x) grey[(size_t)y * w + x] = luma(line[2 * x]);
            }
        } else {
            XImage* img = XGetImage(d, root, 0, 0, (unsigned)a.width, (unsigned)a.height, AllPlanes, ZPixmap);
            if (!img) break;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) grey[(size_t)y * w + x] = luma(XGetPixel(img, 2 * x, 2 * y));
            XDestroyImage(img);
        }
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
    printf("%d frames grabbed, %d written%s\n", frames, written, shared ? "" : " (no shared memory)");
    if (shared) {
        XShmDetach(d, &shm);
        XDestroyImage(shared);
        shmdt(shm.shmaddr);
    }
    free(grey);
    free(last);
    XCloseDisplay(d);
    return 0;
}
