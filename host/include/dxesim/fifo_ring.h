// A first-in first-out queue in one growing array: pushing and popping move
// no element and allocate nothing once the array has grown to the most the
// queue has held; growing moves each element once and clears nothing.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

namespace dxesim {

template <typename T>
class FifoRing {
 public:
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  // The ith element from the oldest.
  T& operator[](std::size_t i) { return items_[(head_ + i) & (capacity_ - 1)]; }
  const T& operator[](std::size_t i) const { return items_[(head_ + i) & (capacity_ - 1)]; }
  T& front() { return items_[head_]; }

  void push_back(const T& item) {
    if (count_ == capacity_) Grow();
    items_[(head_ + count_) & (capacity_ - 1)] = item;
    ++count_;
  }
  void pop_front() {
    head_ = (head_ + 1) & (capacity_ - 1);
    --count_;
  }

 private:
  static constexpr std::size_t kFirstCapacity = 64;  // a power of two, as every capacity is

  void Grow() {
    const std::size_t capacity = capacity_ == 0 ? kFirstCapacity : 2 * capacity_;
    // Default-initialised: elements are written before they are read.
    std::unique_ptr<T[]> grown(new T[capacity]);
    for (std::size_t i = 0; i < count_; ++i) grown[i] = std::move((*this)[i]);
    items_ = std::move(grown);
    capacity_ = capacity;
    head_ = 0;
  }

  std::unique_ptr<T[]> items_;
  std::size_t capacity_ = 0;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

}  // namespace dxesim
