/*
 * xcon_frames.h - the frames of the calls that run in one instruction loop (xcon.cpp),
 * private to the interpreter: the loop takes and gives them back, and so does the
 * decoded form of a recursion (exec_decode.cpp), which carries out plain calls and
 * returns itself exactly as the loop would.
 */
#ifndef QVD_ACC_XCON_FRAMES_H
#define QVD_ACC_XCON_FRAMES_H

#include <stddef.h>

#include <memory>
#include <new>
#include <vector>

#include "acc/call.h"
#include "acc/xcon.h"
#include "emi/estk.h"

/* Calls between DIzidu functions run in their caller's loop, each on a frame of its
 * own: the call's record (its callee context among it), the call instruction and what
 * the callee's loop keeps of the caller's run, as a loop of its own would keep them.
 * Frames are taken and given back last in, first out; a loop nested inside a built-in
 * takes its frames above those of the loop it runs in. They lie in chunks that never
 * move (callee contexts point at their callers) and are kept for the next calls. */
struct ExecFrame {
    ExecCall call;
    Inst *inst;        /* the call instruction in the caller */
    Dval tmpdval;      /* exec_tmpdval as the call found it */
    int entry_depth;   /* exec_entry_depth of the caller's loop */
};

/* The deepest nesting of calls in one loop: beyond it a call fails as a runaway
 * recursion does on the C stack. */
constexpr size_t EXEC_MAX_FRAMES = 20000;

class ExecFrames {
  public:
    /* The next frame, or null after the error (too deep, or no memory). Within a chunk
     * the next frame is the one after the top. */
    ExecFrame *push()
    {
        if (quick()) [[likely]] {
            used_++;
            return ++top_;
        }
        return push_chunk();
    }
    /* Whether the next push takes the frame after the top: no new chunk, no error. */
    bool quick() const { return used_ % CHUNK != 0 && used_ < EXEC_MAX_FRAMES; }
    void pop()
    {
        used_--;
        if (used_ % CHUNK != 0) [[likely]]
            top_--;
        else
            top_ = used_ > 0 ? &chunks_[(used_ - 1) / CHUNK][CHUNK - 1] : nullptr;
    }
    ExecFrame *top() { return top_; }

  private:
    /* The first frame of a chunk: the chunk taken, or made when the pool has not grown
     * that far yet. */
    [[gnu::noinline]] ExecFrame *push_chunk()
    {
        if (used_ >= EXEC_MAX_FRAMES) {
            exec_call_too_deep();
            return nullptr;
        }
        if (used_ == capacity_) {
            auto *chunk = new (std::nothrow) ExecFrame[CHUNK];
            if (chunk == nullptr) {
                ESTK_PUSH(EMI_WARNING, 4310);
                return nullptr;
            }
            chunks_.emplace_back(chunk);
            capacity_ += CHUNK;
        }
        top_ = &chunks_[used_ / CHUNK][0];
        used_++;
        return top_;
    }

    static constexpr size_t CHUNK = 256;
    std::vector<std::unique_ptr<ExecFrame[]>> chunks_;
    ExecFrame *top_ = nullptr; /* the frame last pushed, null when none is taken */
    size_t used_ = 0;
    size_t capacity_ = 0;
};

/* The loop's state that calls and returns change (xcon.cpp): the frames, the context
 * whose loop runs, and the error-stack depth when the innermost running call's loop
 * began (what was pushed since is the cause of a failure there). */
extern ExecFrames exec_frames;
extern XCON *exec_current;
extern int exec_entry_depth;

/* The callee's loop ends: the caller's run as the call found it. */
inline void exec_frame_leave(const ExecFrame *frame)
{
    exec_current = frame->call.callee.caller;
    exec_tmpdval = frame->tmpdval;
    Dval_tmpclear(); /* the call took no temporaries */
    exec_entry_depth = frame->entry_depth;
}

#endif
