/*
 * Turns host file times and typed dates into the stamps that go into directory entries. stampOf
 * carries the fields across and modifiedStamp feeds it a file's last write time. readDate works on
 * its own: it checks the shape of the text, then takes the numbers out at fixed places, then
 * checks them against the calendar.
 */
#include "dates.hpp"

#include <cctype>

namespace m65 {

disk::Stamp stampOf(const host::LocalTime& time) {
    return {time.year, time.month, time.day, time.hour, time.minute, time.second};
}

disk::Stamp modifiedStamp(const std::string& path) {
    host::LocalTime time;
    if (host::modifiedLocal(path, time) != 0) return {};
    return stampOf(time);
}

bool readDate(const std::string& text, disk::Stamp& stamp) {
    // Digits where the form has digits, its separators where it has them.
    const auto fits = [&](const char* form) {
        const std::string shape = form;
        if (text.size() != shape.size()) return false;
        for (std::size_t i = 0; i < shape.size(); ++i) {
            const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
            // A 9 takes one digit, and a blank takes a T too, so 2024-05-01T12:30 fits the second
            // form.
            if (shape[i] == '9' ? !digit : !(text[i] == shape[i] || (shape[i] == ' ' && text[i] == 'T'))) return false;
        }
        return true;
    };
    if (!fits("9999-99-99") && !fits("9999-99-99 99:99") && !fits("9999-99-99 99:99:99")) return false;
    const auto number = [&](std::size_t at, std::size_t digits) { return std::stoi(text.substr(at, digits)); };
    disk::Stamp read;
    read.year = number(0, 4);
    read.month = number(5, 2);
    read.day = number(8, 2);
    if (text.size() > 10) {
        read.hour = number(11, 2);
        read.minute = number(14, 2);
    }
    if (text.size() > 16) read.second = number(17, 2);
    static constexpr int Days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (read.year % 4 == 0 && read.year % 100 != 0) || read.year % 400 == 0;
    // The month is checked before it indexes Days, so month 13 never reads past the table. Days
    // allows February 29, and the leap test then refuses 2023-02-29.
    if (read.year < disk::FirstSpartaYear || read.year > disk::LastSpartaYear || read.month < 1 || read.month > 12 ||
        read.day < 1 || read.day > Days[read.month - 1] || (read.month == 2 && read.day == 29 && !leap) ||
        read.hour > 23 || read.minute > 59 || read.second > 59)
        return false;
    // Set only here, so a refused text leaves the caller's stamp as it was.
    stamp = read;
    return true;
}

} // namespace m65
