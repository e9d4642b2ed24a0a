#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

namespace tarlume {

// A text that owns its characters, always followed by a zero. Its memory comes
// from malloc and nothing in it can throw, so that the converter links none of
// the C++ runtime's exception machinery, whose emergency pool would otherwise
// be most of its heap. Running out of memory ends the program.
template <class Char> class OwnedText {
public:
    using View = std::basic_string_view<Char>;

    OwnedText() = default;
    OwnedText(View text) { append(text); }
    OwnedText(const Char* text) : OwnedText(View(text)) {}
    OwnedText(const OwnedText& other) : OwnedText(other.view()) {}
    OwnedText(OwnedText&& other) noexcept
        : chars_(std::exchange(other.chars_, nullptr)), size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    OwnedText& operator=(OwnedText other) noexcept {
        std::swap(chars_, other.chars_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        return *this;
    }
    ~OwnedText() { std::free(chars_); }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const Char* c_str() const { return chars_ != nullptr ? chars_ : &none_; }
    Char* data() { return chars_ != nullptr ? chars_ : &none_; }
    const Char* begin() const { return c_str(); }
    const Char* end() const { return c_str() + size_; }
    Char* begin() { return data(); }
    Char* end() { return data() + size_; }
    Char operator[](std::size_t index) const { return c_str()[index]; }
    View view() const { return {c_str(), size_}; }
    operator View() const { return view(); }

    void clear() {
        size_ = 0;
        if (chars_ != nullptr) chars_[0] = Char{};
    }
    void push_back(Char c) {
        reserve(size_ + 1);
        chars_[size_++] = c;
        chars_[size_] = Char{};
    }
    OwnedText& append(View text) {
        if (text.empty()) return *this;
        reserve(size_ + text.size());
        std::memcpy(chars_ + size_, text.data(), text.size() * sizeof(Char));
        size_ += text.size();
        chars_[size_] = Char{};
        return *this;
    }

    friend OwnedText operator+(OwnedText left, View right) { return std::move(left.append(right)); }
    friend OwnedText operator+(const Char* left, const OwnedText& right) { return OwnedText(left).append(right); }
    friend bool operator==(const OwnedText& left, const OwnedText& right) { return left.view() == right.view(); }
    friend bool operator==(const OwnedText& left, View right) { return left.view() == right; }
    friend bool operator==(const OwnedText& left, const Char* right) { return left.view() == View(right); }

private:
    void reserve(std::size_t size) {
        if (size < capacity_) return;
        std::size_t capacity = capacity_ < 16 ? 16 : 2 * capacity_;
        if (capacity <= size) capacity = size + 1;
        auto* grown = static_cast<Char*>(std::realloc(chars_, capacity * sizeof(Char)));
        if (grown == nullptr) std::abort();
        chars_ = grown;
        capacity_ = capacity;
    }

    Char* chars_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0; // characters, the zero included
    Char none_ = Char{};       // the text of one that holds none
};

} // namespace tarlume
