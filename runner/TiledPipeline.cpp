/*
 * Turns a video into foreground masks through a pipeline of threads joined by two bounded queues.
 * Readers put numbered frames into an ordered buffer; the calling thread takes them in order,
 * trains the model, updates it block by block and thresholds the background maps; a writer thread
 * takes the masks from a channel. The first exception from any stage is kept, the queues are
 * closed so that the other stages stop, and it is rethrown after the threads are joined.
 */
#include "TiledPipeline.h"
#include "Channel.h"

#include <condition_variable>
#include <cstring>
#include <algorithm>
#include <climits>
#include <deque>
#include <map>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace backdrop::runner {
namespace {

// Frames from several reading threads, handed on in frame order. A reader
// takes the next index, reads it, and waits while it is too far ahead.
class OrderedFrames {
  public:
    using Frame = std::vector<uint8_t>;
    explicit OrderedFrames(size_t ahead) : ahead_(ahead) {}

    // Reading threads: the next index to read, or -1 when reading is over.
    int claim() {
        std::unique_lock<std::mutex> lock(mutex_);
        // At most ahead_ frames are claimed but not yet popped, which bounds the memory held in
        // ready_. With ahead_ 33 and 10 frames delivered, index 42 may be claimed and index 43
        // waits for the next pop.
        changed_.wait(lock, [&] { return closed_ || next_ >= end_ || next_ < delivered_ + static_cast<int>(ahead_); });
        if (closed_ || next_ >= end_) return -1;
        return next_++;
    }
    // Frame `index`, or the end of the video when `found` is false.
    void deliver(int index, Frame frame, bool found) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Several readers can run past the end in any order, so the lowest missing index wins: if
        // 12 is reported missing and then 11, end_ becomes 11. Later claims then return -1.
        if (found) ready_[index] = std::move(frame);
        else if (index < end_) end_ = index;
        changed_.notify_all();
    }
    // The consumer: the next frame in order; false at the end.
    bool pop(Frame &frame) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return closed_ || delivered_ >= end_ || ready_.count(delivered_); });
        // A frame that is next in order is still handed over after close. A gap at delivered_
        // means the end or a closed queue, since the wait is over without that frame.
        auto it = ready_.find(delivered_);
        if (it == ready_.end()) return false;
        frame = std::move(it->second);
        ready_.erase(it);
        ++delivered_;
        changed_.notify_all();
        return true;
    }
    void close() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int, Frame> ready_;
    size_t ahead_;
    int next_ = 0, delivered_ = 0, end_ = INT_MAX;
    bool closed_ = false;
};

// Keeps the first exception of any thread.
struct FirstFailure {
    std::mutex mutex;
    std::exception_ptr error;
    // Must be called inside a catch block, because std::current_exception is null elsewhere. Later
    // failures, often a consequence of the first, are dropped.
    void keep() {
        std::lock_guard<std::mutex> lock(mutex);
        if (!error) error = std::current_exception();
    }
};

} // namespace

int runTiledVideo(TileWorkers &workers, int rows, int cols, const TiledVideoSettings &settings,
                  const FrameReader &read, const MaskWriter &write) {
    if (settings.trainingFrames < 1) throw std::invalid_argument("at least one training frame is needed");
    const int block = settings.blockFrames > 0 ? settings.blockFrames : 1;
    const size_t N = static_cast<size_t>(rows) * cols, T = static_cast<size_t>(settings.trainingFrames);
    using Frame = std::vector<uint8_t>;
    using Mask = std::pair<int, std::vector<uint8_t>>;
    const int readers = std::max(1, settings.readers);
    // Room for two blocks, plus one frame in the hands of each reader: 2 * 16 + 1 = 33 with the
    // default settings.
    OrderedFrames decoded(2 * static_cast<size_t>(block) + static_cast<size_t>(readers));
    Channel<Mask> encoded(2 * static_cast<size_t>(block));
    FirstFailure failure;

    std::vector<std::thread> reading;
    for (int r = 0; r < readers; ++r)
        reading.emplace_back([&] {
            try {
                for (int index = decoded.claim(); index >= 0; index = decoded.claim()) {
                    Frame f(3 * N);
                    const bool found = read(index, f.data());
                    decoded.deliver(index, std::move(f), found);
                }
            } catch (...) {
                // The error is kept before the queue is closed, so the consumer that wakes to a
                // short clip finds the cause already recorded and does not report too few frames
                // instead.
                failure.keep();
                decoded.close();
            }
        });
    int written = 0;
    std::thread writer([&] {
        try {
            Mask m;
            while (encoded.pop(m)) {
                write(m.first, m.second.data());
                ++written;
            }
        } catch (...) {
            failure.keep();
            // Closing the frame queue is how a failed writer stops the model loop: pop soon
            // returns false and no further block is started.
            decoded.close();
        }
        encoded.close();
    });

    try {
        TiledModel model(workers, rows, cols, settings.model, settings.tiling);
        // The training clip: the first frames, kept to be updated again.
        std::vector<uint8_t> clip(3 * N * T);
        size_t trained = 0;
        for (Frame f; trained < T && decoded.pop(f); ++trained) std::memcpy(&clip[3 * N * trained], f.data(), 3 * N);
        // A clip cut short by a failure elsewhere keeps that failure as its error; this one is for
        // a video that really ends early.
        if (trained < T && !failure.error) throw std::runtime_error("too few frames to train on");
        if (trained == T) model.train(clip.data(), static_cast<int>(T));

        std::vector<Frame> frames;
        std::vector<std::vector<double>> maps;
        int index = 0;
        bool more = trained == T;
        while (more) {
            // Up to one block: the training frames again, then the video.
            frames.clear();
            // Training already popped the first T frames, so the queue continues at frame T. With
            // T = 100 and blocks of 16, the block starting at 96 takes 96 to 99 from the clip and
            // 100 to 111 from the queue. A short last block is still processed.
            while (static_cast<int>(frames.size()) < block) {
                const size_t next = static_cast<size_t>(index) + frames.size();
                Frame f;
                if (next < T) {
                    f.assign(clip.begin() + 3 * N * next, clip.begin() + 3 * N * (next + 1));
                } else if (!decoded.pop(f)) {
                    more = false;
                    break;
                }
                frames.push_back(std::move(f));
            }
            if (frames.empty()) break;
            maps.resize(frames.size(), std::vector<double>(N));
            std::vector<const uint8_t *> planes;
            std::vector<double *> backgrounds;
            for (size_t f = 0; f < frames.size(); ++f) {
                planes.push_back(frames[f].data());
                backgrounds.push_back(maps[f].data());
            }
            model.update(planes, backgrounds, {});
            for (size_t f = 0; f < frames.size(); ++f) {
                // Row-major mask from the column-major map.
                std::vector<uint8_t> mask(N);
                // The map runs down columns and the mask along rows. For 240 x 320, row 1 and
                // column 2 are map element 1 + 240 * 2 = 481 and mask element 320 + 2 = 322. A
                // value equal to the threshold counts as background.
                const double *map = maps[f].data();
                for (int r = 0; r < rows; ++r)
                    for (int c = 0; c < cols; ++c)
                        mask[static_cast<size_t>(r) * cols + c] =
                            map[static_cast<size_t>(r) + static_cast<size_t>(rows) * c] < settings.threshold ? 255 : 0;
                if (!encoded.push({index++, std::move(mask)})) more = false;
            }
        }
    } catch (...) {
        failure.keep();
    }
    // Both queues are closed on success and failure alike, before any join, since a reader waiting
    // in claim would otherwise never return. The joins must come before this function returns
    // because the threads use its locals by reference, and written is read only once the writer
    // has finished.
    decoded.close();
    encoded.close();
    for (std::thread &r : reading) r.join();
    writer.join();
    if (failure.error) std::rethrow_exception(failure.error);
    return written;
}

} // namespace backdrop::runner
