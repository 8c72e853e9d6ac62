/*
 * Turns a serialized buffer of feature vectors into two verdict records: it decodes the buffer,
 * cuts its single list of values into rows, lays them out as a dense matrix, has the shared
 * booster score it and keeps the highest output. An undecodable buffer, a wrong number of values
 * and library errors come back as a status, while a wrong row length or a broken internal
 * condition ends in check or fail. The records are written last, so on every other path they keep
 * what the caller had in them.
 */
#include "predict/predict.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "predict/binding.h"
#include "predict/model_image.h"
#include "predict/score.h"
#include "support/bytes.h"
#include "support/failure.h"
#include "support/stderr.h"
#include "vectors/feature_vector.h"
#include "vectors/serialized_buffer.h"

namespace quorelfxp::predict {

namespace {

using vectors::FeatureVector;
using vectors::NonEmptyFeatureVectors;

// Cuts the single vector into rows of `row_length` values, each of which must
// be a complete feature vector.
NonEmptyFeatureVectors cut_rows(std::span<const float> values, std::uint64_t row_length) {
    // An empty list with a zero row length passes the caller's size test, since 0 equals n times
    // 0, so the zero has to be stopped here.
    check(row_length != 0, "assertion failed: row_length != 0");
    const std::size_t step = static_cast<std::size_t>(row_length);
    Vec<FeatureVector> rows;
    // Rows of any other length fail at the first one: room for them all would
    // only let a hostile buffer ask for memory it never uses.
    rows.reserve(step == vectors::FEATURE_VECTOR_LENGTH ? values.size() / step : 1);
    for (std::size_t start = 0; start < values.size(); start += step) {
        // The min keeps a short last row inside the list: 2000 values with a step of 875 would
        // give rows of 875, 875 and 250. The caller's size test already makes the list a whole
        // number of rows.
        const std::span<const float> row = values.subspan(start, std::min(step, values.size() - start));
        auto converted = FeatureVector::try_from(Vec<float>(row.begin(), row.end()));
        if (!converted.is_ok()) {
            fail(vectors::to_string(converted.error()));
        }
        rows.push_back(std::move(converted).value());
    }
    // A list with n = 0 and a non-zero row length also passes the caller's test and yields no
    // rows, so the empty case is left to this conversion.
    auto non_empty = NonEmptyFeatureVectors::try_from(std::move(rows));
    if (!non_empty.is_ok()) {
        fail(vectors::to_string(non_empty.error()));
    }
    return std::move(non_empty).value();
}

// One model output per row. The matrix exists only in this call, created
// before the shared booster's lock is taken and released after it is given back.
Result<Vec<float>, XgboostError> evaluate(ModelImageSource model_image,
                                          const NonEmptyFeatureVectors& rows) {
    const std::uint64_t nrow = rows.size();
    Vec<float> dense;
    dense.reserve(static_cast<std::size_t>(nrow * MODEL_COLUMNS));
    // Value i of a row lands in column i + 1, so two rows fill 2 * 876 = 1752 places, one row
    // after the other.
    for (const FeatureVector& row : rows) {
        dense.push_back(0.0f);  // column 0: always present, never split on
        dense.insert(dense.end(), row.values().begin(), row.values().end());
    }
    auto matrix = DMatrix::from_dense(dense, nrow);
    if (!matrix.is_ok()) {
        return err(std::move(matrix.error()));
    }
    // A library error comes back as an ordinary return value, so the lock is given back
    // unpoisoned; only an exception thrown while it is held poisons it.
    auto outputs = with_shared_booster(model_image, [&](const Booster& booster) {
        // Transformed outputs (probabilities) of all trees.
        return booster.predict(matrix.value(), 0, 0);
    });
    // The lock is already released here, so a wrong output count fails this call alone and leaves
    // the shared booster usable for later ones.
    if (outputs.is_ok() && outputs.value().size() != nrow) {
        fail(format("assertion `left == right` failed\n  left: %zu\n right: %llu",
                    outputs.value().size(), static_cast<unsigned long long>(nrow)));
    }
    return outputs;
}

void report_xgboost_error(const XgboostError& error) {
    String entry;
    static constexpr std::string_view HEAD = "xgboost error: ";
    entry.append(HEAD.data(), HEAD.size());
    entry.append(xgboost_error_text(error));
    entry.push_back('\n');
    const int rc = write_stderr(entry.data(), entry.size());
    // The result is read as an errno value. When the report cannot be written, the call ends in
    // fail instead of returning PredictionFailure.
    if (rc != 0) {
        fail(format("failed printing to stderr: %s (os error %d)", std::strerror(rc), rc));
    }
}

}  // namespace

PredictStatus predict_with_model_image(ModelImageSource model_image,
                                       const std::uint8_t* serialized_feature_vectors,
                                       std::uint64_t serialized_feature_vectors_len,
                                       Prediction* out_dirty_prediction,
                                       Prediction* out_pup_adware_prediction) {
    check(serialized_feature_vectors != nullptr,
          "assertion failed: !serialized_feature_vectors.is_null()");
    check(out_dirty_prediction != nullptr, "assertion failed: !out_dirty_prediction.is_null()");
    check(out_pup_adware_prediction != nullptr,
          "assertion failed: !out_pup_adware_prediction.is_null()");

    std::uint16_t architecture = 0;
    std::optional<XgboostError> failure;
    Vec<float> outputs;
    {
        auto read = vectors::deserialize_feature_vectors(Bytes(
            serialized_feature_vectors, static_cast<std::size_t>(serialized_feature_vectors_len)));
        if (!read.is_ok()) {
            return read.error();
        }
        const vectors::ExtractionMetadata& e = read.value().metadata.e;
        // Exactly one list is accepted, and it must hold n times l values: with n = 2 and l = 875
        // that is 1750.
        const vectors::VectorList& list = read.value().vectors;
        // A product that overflows saturates and so never matches.
        if (list.size() != 1 || list[0].size() != saturating_mul(e.n, e.l)) {
            return PredictStatus::SerializedFeatureVectorsIncorrectLength;
        }
        architecture = e.a;
        const NonEmptyFeatureVectors rows = cut_rows(list[0], e.l);
        auto evaluated = evaluate(model_image, rows);
        if (evaluated.is_ok()) {
            outputs = std::move(evaluated).value();
        } else {
            failure = std::move(evaluated.error());
        }
    }  // the buffer's values and the rows are released before anything is reported

    if (failure.has_value()) {
        report_xgboost_error(*failure);
        return PredictStatus::PredictionFailure;
    }
    // One high row decides the verdict: outputs of 0.2 and 0.96 give a score of 0.96 and level 3.
    const float score = highest_score(outputs);
    out_dirty_prediction->architecture = architecture;
    out_dirty_prediction->level = confidence_level(score);
    out_dirty_prediction->score = score;
    out_pup_adware_prediction->architecture = architecture;
    out_pup_adware_prediction->level = 0;
    out_pup_adware_prediction->score = 0.0f;
    return PredictStatus::Success;
}

PredictStatus predict_serialized_feature_vectors(const std::uint8_t* serialized_feature_vectors,
                                                 std::uint64_t serialized_feature_vectors_len,
                                                 Prediction* out_dirty_prediction,
                                                 Prediction* out_pup_adware_prediction) {
    // The image is passed as a function, not as bytes, because it is fetched only when the shared
    // slot is still empty.
    return predict_with_model_image(embedded_model_image, serialized_feature_vectors,
                                    serialized_feature_vectors_len, out_dirty_prediction,
                                    out_pup_adware_prediction);
}

}  // namespace quorelfxp::predict
