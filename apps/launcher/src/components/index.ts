// The component kit.
import "./kit.css";

export { BackToTop } from "./back_to_top";
export { Button, Spinner, buttonClass, type ButtonVariant } from "./button";
export { Card, Grid, Rail } from "./card";
export { DailyChart } from "./daily_chart";
export { dailySeries, type DailyDay } from "./chart_geometry";
export { RingMeter, ShareBar, Sparkline, StatTile } from "./charts";
export { copyText } from "./clipboard";
export { CountUp } from "./count_up";
export { Cover, type CoverFit, type CoverShape } from "./cover";
export { Dialog } from "./dialog";
export { ErrorNotice } from "./error_notice";
export { ExternalLink, openableAddress } from "./external_link";
export { Checkbox, Chip, Field, SearchField, Select, TextArea, TextInput } from "./fields";
export { Funnel, type FunnelStep } from "./funnel";
export { Badge, EmberLine, Logo, NumberStamp, SignalBars, StateIcon, Tag, type BadgeTone } from "./marks";
export { Menu, type MenuItem } from "./menu";
export { EmptyState, EnvironmentBanner, LiveDot, LoadingPlaceholder, LoadingRows, Notice, Panel, type NoticeTone } from "./messages";
export { easingFromToken, readEasing, readMotionMs } from "./motion";
export { readPreference, writePreference } from "./preferences";
export { ProgressBar } from "./progress";
export { RecipeTable, type RecipeRow } from "./recipe_table";
export { RelativeTime } from "./relative_time";
export { Row } from "./row";
export { CardSkeletons, RowSkeletons } from "./skeletons";
export { TableWrap } from "./table_wrap";
export { TabPanel, Tabs, type TabItem } from "./tabs";
